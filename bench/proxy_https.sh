#!/usr/bin/env bash
# Loads the local proxy's HTTPS browsing: nginx serves files of 1 KB and
# 16 KB over TLS, the proxy holds the same files as stored copies of that host
# and, with interception on, answers CONNECTs to it itself. bench/tls_load
# keeps 1 and 10 kept-alive TLS connections fetching one file for a fixed
# time, through the proxy's CONNECT and straight from nginx, then times the
# first byte of a stored page on fresh connections (TCP, CONNECT, handshake,
# GET) to the host the proxy has already seen, after a full handshake and
# after a resumed one. Prints requests/s, latencies, server CPU per request,
# the proxy's peak RSS and the targets. Run as root; runs in a loopback-only
# namespace. The proxy's authority is made in the scratch folder
# (XDG_CONFIG_HOME), never in the user's settings.
# Usage: bench/proxy_https.sh [build folder, default build/plain]
# Environment: ROUNDS (default 3), LOAD_SECONDS per round and case (default
# 5), FRESH connections per latency round (default 200; 0 leaves them out),
# SIZES (default "1k 16k") and CLIENTS (default "1 10") narrow the cases,
# PROXY_WRAPPER is a command the proxy runs under (say perf record, or
# "env LD_PRELOAD=..."; its figures then include the wrapper's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
. "$root/bench/lib.sh"
install_missing nginx openssl curl python3
enter_loopback_namespace "$0" "$@"

rounds=${ROUNDS:-3}
load_seconds=${LOAD_SECONDS:-5}
fresh=${FRESH:-200}
read -r -a sizes <<<"${SIZES:-1k 16k}"
read -r -a client_counts <<<"${CLIENTS:-1 10}"
read -r -a wrapper <<<"${PROXY_WRAPPER:-}"
cmake --build "$build" --target proxy_run tls_load >/dev/null
load=$build/bench/tls_load

make_work
proxy_pid=
stop_proxy() {
    if [[ -n $proxy_pid ]]; then
        kill -TERM "$proxy_pid" 2>/dev/null || true
        wait "$proxy_pid" 2>/dev/null || true
        proxy_pid=
    fi
}
trap 'stop_proxy; stop_nginx; rm -rf "$work"' EXIT

# free_port: a TCP port nothing listens on in this namespace.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

tls="$work/tls"
site="$work/site"
data="$work/data"
mkdir -p "$tls" "$site" "$data/127.0.0.1"
"$root/tests/support/make_test_certificates.sh" "$tls"
nginx_port=$(free_port)

# The files: random bytes, and in the proxy's tree with the type, the date and
# the origin attribute as a run stores them.
declare -A bytes=([1k]=1024 [16k]=16384)
for size in 1k 16k; do
    head -c "${bytes[$size]}" /dev/urandom >"$site/$size.bin"
    touch -d '2024-01-01 00:00:00 UTC' "$site/$size.bin"
    cp -p "$site/$size.bin" "$data/127.0.0.1/$size.bin"
done
mark_stored "$data/127.0.0.1" "https://127.0.0.1:$nginx_port/"

# Kept-alive connections stay open for the whole round (nginx's default ends
# one after 1,000 requests, which would measure its handshakes instead).
NGINX_TLS_EXTRA="
        keepalive_requests 100000000;" start_nginx_tls "$work" "$site" "$nginx_port" "$tls"

proxy_port=$(free_port)
proxy_ca="$work/config/tamrix/proxy-ca.pem"
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    "${wrapper[@]}" "$build/bench/proxy_run" "$data" "$proxy_port" "$nginx_port" \
    >"$work/proxy.log" 2>&1 &
proxy_pid=$!

# The proxy is up once curl, trusting only the proxy's authority, gets the
# stored copy: from the proxy itself, not relayed from nginx.
probe() {
    curl -s -f -p -x "127.0.0.1:$proxy_port" --cacert "$proxy_ca" -D "$work/probe.head" \
        -o "$work/probe" "https://127.0.0.1:$nginx_port/1k.bin"
}
for _ in $(seq 300); do
    probe && break
    kill -0 "$proxy_pid" 2>/dev/null || break
    sleep 0.1
done
if ! probe || ! cmp -s "$work/probe" "$site/1k.bin" \
    || ! grep -q '^HTTP/1.1 200 Local file served' "$work/probe.head"; then
    echo "the proxy does not serve the stored copy over HTTPS:" >&2
    cat "$work/probe.head" "$work/proxy.log" >&2 2>/dev/null || true
    exit 1
fi

# cpu_ticks PID: user and system CPU time of the tree so far, in clock ticks.
cpu_ticks() {
    local pid sum=0 t
    for pid in $(tree "$1"); do
        # Fields after the command's closing parenthesis: utime and stime
        # are the 12th and 13th.
        t=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $12 + $13 }' || true)
        sum=$((sum + ${t:-0}))
    done
    echo "$sum"
}
ticks_per_second=$(getconf CLK_TCK)

threads_of() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }
fds_of() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }

# value_of NAME LINE: the value of NAME=value in tls_load's line.
value_of() {
    awk -v k="$1" '{ for (i = 1; i <= NF; i++) { n = index($i, "="); if (substr($i, 1, n - 1) == k) print substr($i, n + 1) } }' <<<"$2"
}

# peer_arguments PEER: how tls_load reaches the file through PEER.
peer_arguments() {
    if [[ $1 == tamrix ]]; then
        echo "--tunnel 127.0.0.1:$nginx_port --ca $proxy_ca 127.0.0.1:$proxy_port"
    else
        echo "--ca $tls/ca.pem 127.0.0.1:$nginx_port"
    fi
}

peer_pid() { [[ $1 == tamrix ]] && echo "$proxy_pid" || echo "$nginx_pid"; }

startup_peak=$(peak_kb "$proxy_pid")
results="$work/results"
latency="$work/latency"
: >"$results"
: >"$latency"

# measure_load PEER SIZE CLIENTS: one round; a line in $results:
# peer size clients rps p50 p99 reconnects peak-kb cpu-us-per-request
measure_load() {
    local peer=$1 size=$2 c=$3 pid line before after requests
    pid=$(peer_pid "$peer")
    reset_peak "$pid"
    before=$(cpu_ticks "$pid")
    # shellcheck disable=SC2046 # the arguments are words without blanks
    if ! line=$("$load" --clients "$c" --seconds "$load_seconds" $(peer_arguments "$peer") \
        "/$size.bin" "$site/$size.bin"); then
        echo "load through $peer failed: $size, $c clients" >&2
        exit 1
    fi
    after=$(cpu_ticks "$pid")
    requests=$(value_of requests "$line")
    echo "$peer $size $c $(value_of rps "$line") $(value_of p50_ms "$line") $(value_of p99_ms "$line")" \
        "$(value_of reconnects "$line") $(peak_kb "$pid")" \
        "$(awk -v t=$((after - before)) -v hz="$ticks_per_second" -v n="$requests" 'BEGIN { printf "%.0f", n ? t * 1e6 / hz / n : 0 }')" \
        >>"$results"
}

# measure_fresh PEER SIZE MODE: one round of fresh connections, MODE full or
# resumed; a line in $latency:
# peer size mode median p99 max connect tunnel handshake answer resumed
measure_fresh() {
    local peer=$1 size=$2 mode=$3 line pid resume=()
    pid=$(peer_pid "$peer")
    [[ $mode == resumed ]] && resume=(--resume)
    reset_peak "$pid"
    # shellcheck disable=SC2046 # the arguments are words without blanks
    if ! line=$("$load" --fresh "$fresh" "${resume[@]}" $(peer_arguments "$peer") \
        "/$size.bin" "$site/$size.bin"); then
        echo "fresh connections through $peer failed: $size, $mode" >&2
        exit 1
    fi
    local field fields=()
    for field in first_byte_median_ms first_byte_p99_ms first_byte_max_ms connect_ms tunnel_ms \
        handshake_ms answer_ms resumed; do
        fields+=("$(value_of "$field" "$line")")
    done
    echo "$peer $size $mode ${fields[*]} $(peak_kb "$pid")" >>"$latency"
}

# The peers take turns on each case, round after round, so that a slower
# spell of the shared machine does not fall on one of them alone.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for size in "${sizes[@]}"; do
    for c in "${client_counts[@]}"; do
        for _ in $(seq "$rounds"); do
            for peer in tamrix nginx; do
                measure_load "$peer" "$size" "$c"
            done
        done
    done
done
for size in "${sizes[@]}"; do
    ((fresh > 0)) || break
    for mode in full resumed; do
        for _ in $(seq "$rounds"); do
            for peer in tamrix nginx; do
                measure_fresh "$peer" "$size" "$mode"
            done
        done
    done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# median_round FILE KEY-FIELDS SORT-FIELD: per key, the round whose SORT-FIELD
# is the median; the highest peak RSS (last field) of the key's rounds.
median_round() {
    sort -k1,"$2" -k"$3","$3"g "$1" | awk -v keys="$2" '
        function flush() {
            if (!count) return
            fields = split(lines[int((count + 1) / 2)], m, " ")
            m[fields] = peak
            out = m[1]; for (i = 2; i <= fields; i++) out = out " " m[i]
            print out
        }
        { key = $1; for (i = 2; i <= keys; i++) key = key " " $i
          if (key != last) { flush(); last = key; count = 0; peak = 0 }
          lines[++count] = $0; if ($NF > peak) peak = $NF }
        END { flush() }'
}
# The load lines keep cpu last: move peak RSS to the end for median_round.
awk '{ print $1, $2, $3, $4, $5, $6, $7, $9, $8 }' "$results" >"$results.peak_last"
median_round "$results.peak_last" 3 4 >"$work/load.summary"
median_round "$latency" 3 4 >"$work/latency.summary"

overall_peak=$(awk -v p="$startup_peak" '$1 == "tamrix" && $NF > p { p = $NF } END { print p }' \
    "$results.peak_last" "$latency")

echo "## HTTPS: kept-alive connections, $load_seconds s per round"
echo
echo "$rounds rounds per peer and case, taken in turn; the round of median requests/s is shown."
echo "Load average (1, 5, 15 min) before: $load_before; after: $load_after."
echo
echo "| file | clients | nginx direct requests/s | our proxy requests/s | ours / nginx | nginx p50 / p99 ms | ours p50 / p99 ms | CPU µs per request, nginx / ours | our peak RSS MB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
# Cases in the order measured.
awk 'FNR == NR { key = $2 " " $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key }; next }
    { key = $2 " " $3; rps[$1, key] = $4; p50[$1, key] = $5; p99[$1, key] = $6; cpu[$1, key] = $8; rss[$1, key] = $9 }
    END { for (i = 1; i <= n; i++) { k = order[i]; split(k, p, " ")
        printf "| %s | %s | %.0f | %.0f | %.2f | %.3f / %.3f | %.3f / %.3f | %d / %d | %.1f |\n", p[1], p[2],
            rps["nginx", k], rps["tamrix", k], rps["tamrix", k] / rps["nginx", k],
            p50["nginx", k], p99["nginx", k], p50["tamrix", k], p99["tamrix", k],
            cpu["nginx", k], cpu["tamrix", k], rss["tamrix", k] / 1024 } }' "$results" "$work/load.summary"
echo
awk '$1 == "tamrix" { r += $7 } END { printf "Connections the proxy ended during the load rounds: %d\n", r }' "$results"
if ((fresh > 0)); then
    echo
    echo "## HTTPS: first byte of a stored page on a fresh connection, $fresh connections per round"
    echo
    echo "From connect to the answer's first byte, one connection at a time, each after an untimed first"
    echo "connection to the host; the round of median medians is shown. Phases are medians: TCP connect,"
    echo "CONNECT answered (proxy only), TLS handshake, GET sent to first byte."
    echo
    echo "| file | handshake | peer | median ms | p99 ms | max ms | connect | CONNECT | handshake | first byte after GET | resumed |"
    echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    awk 'BEGIN { label["tamrix"] = "our proxy"; label["nginx"] = "nginx direct" }
        FNR == NR { if (!(($2 " " $3) in seen)) { seen[$2 " " $3] = 1; order[++n] = $2 " " $3 }; next }
        { row[$2 " " $3, $1] = sprintf("| %s | %s | %s | %.3f | %.3f | %.3f | %.3f | %s | %.3f | %.3f | %d |",
            $2, $3, label[$1], $4, $5, $6, $7, ($1 == "tamrix" ? sprintf("%.3f", $8) : "-"), $9, $10, $11) }
        END { for (i = 1; i <= n; i++) { print row[order[i], "tamrix"]; print row[order[i], "nginx"] } }' \
        "$latency" "$work/latency.summary"
fi

echo
echo "## Targets"
echo
echo "| target | figure | met |"
echo "|---|---|---|"
awk '{ key = $2 " at " $3 " client" ($3 == 1 ? "" : "s") }
    FNR == NR { if (!(key in seen)) { seen[key] = 1; order[++n] = key }; next }
    { rps[$1, key] = $4 }
    END { for (i = 1; i <= n; i++) { k = order[i]; r = rps["tamrix", k] / rps["nginx", k]
        printf "| at least 0.5x nginx requests/s, %s | %.2fx | %s |\n", k, r, (r >= 0.5 ? "yes" : "NO") } }' \
    "$results" "$work/load.summary"
if ((fresh > 0)); then
    awk 'FNR == NR { if ($1 == "tamrix" && $3 == "full" && !($2 in seen)) { seen[$2] = 1; order[++n] = $2 }; next }
        $1 == "tamrix" && $3 == "full" {
            met = $5 <= 5 ? "yes" : ($4 <= 5 ? "median only" : "NO")
            line[$2] = sprintf("| first byte on a fresh CONNECT (full handshake, %s) within 5 ms | median %.3f ms, p99 %.3f ms | %s |", $2, $4, $5, met) }
        END { for (i = 1; i <= n; i++) print line[order[i]] }' "$latency" "$work/latency.summary"
fi
awk -v p="$overall_peak" 'BEGIN { printf "| proxy peak RSS below 64 MB | %.1f MB | %s |\n", p / 1024, (p < 65536 ? "yes" : "NO") }'

# The proxy's connection threads wait 10 s for a next connection, then end.
idle_threads=1
start=$SECONDS
while (($(threads_of "$proxy_pid") > idle_threads && SECONDS - start < 30)); do
    sleep 0.5
done
echo
echo "Afterwards: $(threads_of "$proxy_pid") proxy thread(s) and $(fds_of "$proxy_pid") descriptors" \
    "after $((SECONDS - start)) s; authority files made: $(cd "$work/config/tamrix" && echo *)."
