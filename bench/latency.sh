#!/usr/bin/env bash
# Mirrors the libstdc++ HTML manual (the site of bench/mirror.sh) over a slow
# network: nginx on loopback behind bench/delay_relay, which adds a round-trip
# time to every connection and every exchange. For each round-trip time, one
# table: the retrieval run with 1, 4, 8 and 16 fetches in flight, the same
# with kept connections (-k), the whole program as a batch, wget, wget2 at
# its defaults and with one thread, and httrack with four connections (cut
# off by its own time limit). Prints requests (as nginx logged them),
# seconds, requests/s, peak RSS, the connections nginx saw and the mean time
# from one request to the next on a connection (a round trip plus what
# client, relay and server add). Runs itself in a loopback-only namespace.
# Usage: bench/latency.sh [build folder, default build/plain] [https] [clients...]
# (clients: tamrix tamrix-k program program-k wget wget2 wget2-1 httrack,
# default all; tamrix is the retrieval run alone (bench/mirror_run), tamrix-k
# the same with kept connections, program the whole tamrix binary, program-k
# the same with -k when the binary takes it)
# https: nginx serves the site over TLS (1.2 and 1.3, TLS_PROTOCOLS narrows
# them) with a CA and server certificate made for this run only, and the
# relay passes the encrypted bytes on; every client trusts that CA. The
# clients default to all but httrack, and the table adds the full
# handshakes (sessions not resumed) among the connections.
# RTTS: round-trip times in ms (default "10 50"). Round trips above
# FULL_SITE_MAX_RTT ms (default 10) copy only libstdc++/manual/, so that the
# single-connection clients finish in minutes. CONNECTIONS: the retrieval
# run's fetches in flight (default "1 4 8 16"); KEEP_CONNECTIONS the same
# for tamrix-k (default: those of CONNECTIONS and 6, the program's default);
# PROGRAM_CONNECTIONS the program's (default 6, passed as -c<N> only if the
# program takes that option, else the program runs at its own default).
# ROUNDS: copies per client (default 1; medians). HTTRACK_SECONDS:
# httrack's time limit (30). RUN_SECONDS_MAX: any one copy is ended after
# this long (600).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/plain
is_client() { [[ $1 =~ ^(tamrix|tamrix-k|program|program-k|wget|wget2|wget2-1|httrack)$ ]]; }
if [[ $# -gt 0 && $1 != https ]] && ! is_client "$1"; then
    build=$1
fi
. "$root/bench/lib.sh"
install_missing libstdc++-12-doc wget wget2 httrack time
enter_loopback_namespace "$0" "$@"

[[ $# -eq 0 || $1 == https ]] || is_client "$1" || shift
scheme=http
if [[ ${1:-} == https ]]; then
    scheme=https
    shift
fi
build=$(realpath "$build")
read -ra rtts <<<"${RTTS:-10 50}"
full_site_max_rtt=${FULL_SITE_MAX_RTT:-10}
read -ra connections <<<"${CONNECTIONS:-1 4 8 16}"
read -ra keep_connections <<<"${KEEP_CONNECTIONS:-$(printf '%s\n' "${connections[@]}" 6 | sort -nu | tr '\n' ' ')}"
read -ra program_connections <<<"${PROGRAM_CONNECTIONS:-6}"
rounds=${ROUNDS:-1}
httrack_seconds=${HTTRACK_SECONDS:-30}
clients=("$@")
if [[ ${#clients[@]} -eq 0 ]]; then
    clients=(tamrix tamrix-k program program-k wget wget2 wget2-1 httrack)
    [[ $scheme == http ]] || clients=(tamrix tamrix-k program program-k wget wget2 wget2-1)
fi

cmake --build "$build" --target mirror_run delay_relay tamrix >/dev/null
make_work
site=/usr/share/doc/gcc-12-base
nginx_port=8080
relay_port=8081
access="$work/access.log"
tls="$work/tls"
# What each client needs to trust the run's CA (nothing over plain http).
tls_env=()
wget_tls=()
curl_tls=()
if [[ $scheme == https ]]; then
    mkdir -p "$tls"
    "$root/tests/support/make_test_certificates.sh" "$tls"
    start_nginx_tls "$work" "$site" "$nginx_port" "$tls" "$access"
    tls_env=("SSL_CERT_FILE=$tls/ca.pem")
    wget_tls=("--ca-certificate=$tls/ca.pem")
    curl_tls=(--cacert "$tls/ca.pem")
else
    start_nginx "$work" "$site" "$nginx_port" "$access"
fi
relay_pid=
stop_relay() {
    if [[ -n "$relay_pid" ]]; then
        kill "$relay_pid" 2>/dev/null || true
        wait "$relay_pid" 2>/dev/null || true
        relay_pid=
    fi
}
trap 'stop_relay; stop_nginx; rm -rf "$work"' EXIT

# The program as a batch without a display, links below the start folder and
# images, as mirror.sh runs it; started in the scratch folder so that it
# finds no profile of the user's.
program=(sh -c 'cd "$1" && shift && exec "$@"' sh "$work"
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${tls_env[@]}" "$build/tamrix")
mirror_run=(env "${tls_env[@]}" "$build/bench/mirror_run")
# Without start URLs and a display the program ends with 10 once its options
# are read, and with 1 on an option it does not know.
program_takes_c=no
"${program[@]}" -c6 2>/dev/null && true
[[ $? -ne 10 ]] || program_takes_c=yes
program_takes_k=no
"${program[@]}" -k 2>/dev/null && true
[[ $? -ne 10 ]] || program_takes_k=yes

# measure FOLDER COMMAND...: one timed run; prints "requests seconds rss_kb
# connections full_handshakes bytes_sent interval_ms" (see access_summary)
measure() {
    local folder=$1
    shift
    : >"$access"
    timed_run "$@"
    echo "$(wc -l <"$access") $run_seconds $run_rss_kb $(access_summary "$access")"
    rm -rf "$folder"
}

# row KEY LABEL COMMAND...: runs the command $rounds times, each into a fresh
# folder (named in the command as @DIR@); prints a table row of medians and
# keeps requests/s in $work/rate-KEY, and our clients' keys in $ours.
row() {
    local key=$1 label=$2
    shift 2
    local results="$work/results-$key"
    : >"$results"
    local _
    for _ in $(seq "$rounds"); do
        local dir="$work/copy"
        rm -rf "$dir"
        mkdir -p "$dir"
        measure "$dir" "${@//@DIR@/$dir}" >>"$results"
    done
    local r s m c f i
    r=$(cut -d' ' -f1 "$results" | median_of)
    s=$(cut -d' ' -f2 "$results" | median_of)
    m=$(cut -d' ' -f3 "$results" | median_of)
    c=$(cut -d' ' -f4 "$results" | median_of)
    f=$(cut -d' ' -f5 "$results" | median_of)
    i=$(cut -d' ' -f7 "$results" | median_of)
    awk -v r="$r" -v s="$s" 'BEGIN { print r / s }' >"$work/rate-$key"
    [[ $key != tamrix-* && $key != program* ]] || ours+=("$key")
    awk -v l="$label" -v r="$r" -v s="$s" -v m="$m" \
        'BEGIN { printf "| %s | %d | %.2f | %.1f | %.0f |", l, r, s, r / s, m / 1024 }'
    [[ $scheme == http ]] || printf ' %d |' "$f"
    printf ' %d | %.1f |\n' "$c" "$i"
}

# ratio KEY BASE: KEY's requests/s over BASE's, when both ran
ratio() {
    [[ -f "$work/rate-$1" && -f "$work/rate-$2" ]] || return 0
    awk -v a="$(cat "$work/rate-$1")" -v b="$(cat "$work/rate-$2")" 'BEGIN { printf "%.2fx", a / b }'
}

for rtt in "${rtts[@]}"; do
    start_page=libstdc++/index.html
    if ((rtt > full_site_max_rtt)); then
        start_page=libstdc++/manual/index.html
    fi
    stop_relay
    "$build/bench/delay_relay" "$relay_port" "$nginx_port" "$rtt" &
    relay_pid=$!
    for _ in $(seq 100); do
        curl -s -o /dev/null "${curl_tls[@]}" "$scheme://127.0.0.1:$relay_port/" && break
        sleep 0.1
    done
    url="$scheme://127.0.0.1:$relay_port/$start_page"
    rm -f "$work"/rate-*
    ours=()

    echo
    echo "RTT $rtt ms, $scheme, from $start_page down, $rounds round(s):"
    # The relay's own check: a request on a new connection should take two
    # round trips (over TLS 1.3 three: the handshake takes one more), a
    # second one on the same connection one more.
    first_trips=2
    [[ $scheme == http ]] || first_trips=3
    curl -s "${curl_tls[@]}" -o /dev/null -o /dev/null -w '%{time_total} ' "$url" "$url" \
        | awk -v rtt="$rtt" -v n="$first_trips" '{ printf "(relay: first request %.1f ms, expected %d; second on the same connection %.1f ms, expected %d)\n",
            $1 * 1000, n * rtt, $2 * 1000, rtt }'
    echo
    if [[ $scheme == http ]]; then
        echo "| client | requests | seconds | requests/s | peak RSS MB | connections | ms from request to request on a connection |"
        echo "|---|---:|---:|---:|---:|---:|---:|"
    else
        echo "| client | requests | seconds | requests/s | peak RSS MB | full handshakes | connections | ms from request to request on a connection |"
        echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    fi
    for client in "${clients[@]}"; do
        case $client in
        tamrix)
            for n in "${connections[@]}"; do
                row "tamrix-$n" "retrieval run (mirror_run -c $n)" \
                    "${mirror_run[@]}" "$url" @DIR@ -c "$n"
            done
            ;;
        tamrix-k)
            for n in "${keep_connections[@]}"; do
                row "tamrix-k$n" "retrieval run, kept connections (mirror_run -k -c $n)" \
                    "${mirror_run[@]}" "$url" @DIR@ -k -c "$n"
            done
            ;;
        program)
            if [[ $program_takes_c == yes ]]; then
                for n in "${program_connections[@]}"; do
                    row "program-$n" "tamrix batch, no display, -c$n" \
                        "${program[@]}" -ld -i -t@DIR@ -u- "-c$n" "$url"
                done
            else
                row program "tamrix batch, no display (takes no -c)" \
                    "${program[@]}" -ld -i -t@DIR@ -u- "$url"
            fi
            ;;
        program-k)
            if [[ $program_takes_k == yes ]]; then
                for n in "${program_connections[@]}"; do
                    row "program-k$n" "tamrix batch, no display, -c$n -k" \
                        "${program[@]}" -ld -i -t@DIR@ -u- "-c$n" -k "$url"
                done
            else
                echo "(program-k left out: $build/tamrix takes no -k yet)" >&2
            fi
            ;;
        wget)
            row wget "wget -r -l inf -np" wget -q "${wget_tls[@]}" -r -l inf -np -P @DIR@ "$url"
            ;;
        wget2)
            row wget2 "wget2 -r -l inf -np (defaults)" \
                wget2 -q "${wget_tls[@]}" -r -l inf -np -P @DIR@ "$url"
            ;;
        wget2-1)
            row wget2-1 "wget2 --max-threads=1" \
                wget2 -q "${wget_tls[@]}" -r -l inf -np --max-threads=1 -P @DIR@ "$url"
            ;;
        httrack)
            row httrack "httrack -c4 (-E$httrack_seconds)" \
                httrack "$url" -O @DIR@ -q -c4 -E"$httrack_seconds"
            ;;
        *)
            echo "unknown client: $client" >&2
            exit 2
            ;;
        esac
    done
    echo
    for key in "${ours[@]}"; do
        parts=()
        [[ ! -f "$work/rate-wget" ]] || parts+=("$(ratio "$key" wget) wget's")
        [[ ! -f "$work/rate-wget2" ]] || parts+=("$(ratio "$key" wget2) wget2's at its defaults")
        [[ ! -f "$work/rate-wget2-1" ]] || parts+=("$(ratio "$key" wget2-1) wget2's with one thread")
        line="requests/s of $key:" separator=" "
        for part in "${parts[@]}"; do
            line+="$separator$part"
            separator=", "
        done
        [[ ${#parts[@]} -eq 0 ]] || echo "$line"
    done
done
