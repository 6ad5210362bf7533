#!/usr/bin/env bash
# Stores a 200 MB body served by nginx on loopback, once through the response
# reader (bench/fetch_body) and once with curl -o, seven times each in turn,
# and prints the median MB/s of both and their ratio. Runs itself in a loopback-only network
# namespace. Usage: bench/body_throughput.sh [build folder, default build/plain]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
if [[ -z "${TAMRIX_IN_NAMESPACE:-}" ]]; then
    export TAMRIX_IN_NAMESPACE=1
    exec "$root/scripts/in-loopback-namespace" "$0" "$@"
fi

cmake --build "$build" --target fetch_body >/dev/null
work=$(mktemp -d)
chmod 755 "$work"
nginx_pid=
cleanup() {
    [[ -n "$nginx_pid" ]] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/nginx" "$work/data"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/site/body.bin"
# The namespace is private: nothing else listens in it.
port=8080
cat >"$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    default_type application/octet-stream;
    server { listen 127.0.0.1:$port; root $work/site; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done

url="http://127.0.0.1:$port/body.bin"
ours_all=()
curl_all=()
for run in 1 2 3 4 5 6 7; do
    rm -rf "${work:?}/data"/*
    read -r bytes seconds < <("$build/bench/fetch_body" "$url" "$work/data")
    ours=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { print b / s / 1e6 }')
    rm -f "$work/curl.bin"
    curl_seconds=$(curl -s -o "$work/curl.bin" -w '%{time_total}' "$url")
    theirs=$(awk -v b="$bytes" -v s="$curl_seconds" 'BEGIN { print b / s / 1e6 }')
    cmp -s "$work/site/body.bin" "$work/data/127.0.0.1/body.bin" || { echo "stored body differs" >&2; exit 1; }
    printf 'run %d: response reader %.0f MB/s, curl %.0f MB/s\n' "$run" "$ours" "$theirs"
    ours_all+=("$ours")
    curl_all+=("$theirs")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours_median=$(median "${ours_all[@]}")
curl_median=$(median "${curl_all[@]}")
awk -v o="$ours_median" -v c="$curl_median" \
    'BEGIN { printf "median: response reader %.0f MB/s, curl %.0f MB/s, ratio %.2f\n", o, c, o / c }'
