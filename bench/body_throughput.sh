#!/usr/bin/env bash
# Stores a 200 MB body served by nginx on loopback, once through the response
# reader (bench/fetch_body) and once with curl -o, seven times each in turn,
# and prints the median MB/s of both and their ratio. Runs itself in a loopback-only network
# namespace. Usage: bench/body_throughput.sh [build folder, default build/plain]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
. "$root/bench/lib.sh"
enter_loopback_namespace "$0" "$@"

cmake --build "$build" --target fetch_body >/dev/null
make_work

mkdir -p "$work/site" "$work/data"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/site/body.bin"
# The namespace is private: nothing else listens in it.
port=8080
start_nginx "$work" "$work/site" "$port"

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
