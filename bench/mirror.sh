#!/usr/bin/env bash
# Mirrors a real site served by nginx on loopback with the retrieval run and
# with peers (wget, wget2 with one thread, httrack), three full copies each,
# then a second pass of each over its own copy with conditional requests.
# Prints requests, files, bytes, wall seconds, requests/s, MB/s, peak RSS
# (medians) and the connections nginx saw. The site is the libstdc++ HTML
# manual of Debian's libstdc++-12-doc package. Runs itself in a
# loopback-only namespace.
# Usage: bench/mirror.sh [build folder, default build/plain] [https] [clients...]
# (clients: tamrix tamrix-kc6 wget wget2 wget2-defaults httrack program
# program-k, default all; tamrix is the retrieval run alone, program the
# whole tamrix binary running the same copy as a batch without a display;
# tamrix-cN and program-cN fetch N URLs at once, where tamrix alone fetches
# one at a time and program its default of 6; tamrix-k, tamrix-kcN,
# program-k and program-kcN the same with kept connections (-k; the program
# rows only when the binary takes -k); tamrix-r is the run alone with page
# parts; wget2 runs with one thread, wget2-defaults at its defaults)
# https: the same site over TLS, with a CA and server certificate made for
# this run only; the clients default to tamrix tamrix-kc6 program-k wget
# wget2 wget2-defaults, and the table adds how many of the connections took
# a full handshake rather than resuming a session (as nginx saw them).
# ROUNDS sets the number of copies per client (default 3); TLS_PROTOCOLS the
# versions nginx accepts (default "TLSv1.2 TLSv1.3"); RUN_SECONDS_MAX ends
# any one copy after this long (600). NGINX_GZIP=on makes nginx compress
# pages, style sheets, text and scripts for clients that ask for it; with
# NGINX_GZIP set (on or off) the table adds the megabytes nginx sent, heads
# included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/plain
if [[ $# -gt 0 && $1 != https ]]; then
    build=$1
fi
. "$root/bench/lib.sh"
install_missing libstdc++-12-doc wget wget2 httrack time
enter_loopback_namespace "$0" "$@"

[[ $# -eq 0 || $1 == https ]] || shift
scheme=http
if [[ ${1:-} == https ]]; then
    scheme=https
    shift
fi
rounds=${ROUNDS:-3}

cmake --build "$build" --target mirror_run tamrix >/dev/null
make_work
site=/usr/share/doc/gcc-12-base
port=8080
access="$work/access.log"
tls="$work/tls"
# Options each client needs to trust the run's CA (none over plain http).
tamrix_env=()
wget_tls=()
if [[ $scheme == https ]]; then
    mkdir -p "$tls"
    "$root/tests/support/make_test_certificates.sh" "$tls"
    start_nginx_tls "$work" "$site" "$port" "$tls" "$access"
    tamrix_env=("SSL_CERT_FILE=$tls/ca.pem")
    wget_tls=("--ca-certificate=$tls/ca.pem")
else
    start_nginx "$work" "$site" "$port" "$access"
fi
url="$scheme://127.0.0.1:$port/libstdc++/index.html"
# httrack fetches about one URL per second here whatever its limits, so its
# copies are cut off by its own time limit and compared by requests/s.
httrack_seconds=${HTTRACK_SECONDS:-30}

# measure FOLDER COMMAND...: one timed run; prints "requests files bytes
# seconds rss_kb connections full_handshakes bytes_sent" (see access_summary)
measure() {
    local folder=$1
    shift
    : >"$access"
    timed_run "$@"
    local requests files bytes
    requests=$(wc -l <"$access")
    files=$(find "$folder" -type f -not -path '*/hts-*' | wc -l)
    bytes=$(du -sb --exclude='hts-*' "$folder" | cut -f1)
    printf "%d %d %d %s %d %s\n" "$requests" "$files" "$bytes" "$run_seconds" "$run_rss_kb" \
        "$(access_summary "$access")"
}

# report TOOL PASS RESULTS-FILE: medians of the runs; keeps requests/s in
# $work/rate-TOOL-PASS
report() {
    local tool=$1 pass=$2 file=$3
    local r f b s m
    r=$(cut -d' ' -f1 "$file" | median_of)
    f=$(cut -d' ' -f2 "$file" | median_of)
    b=$(cut -d' ' -f3 "$file" | median_of)
    s=$(cut -d' ' -f4 "$file" | median_of)
    m=$(cut -d' ' -f5 "$file" | median_of)
    awk -v r="$r" -v s="$s" 'BEGIN { print r / s }' >"$work/rate-$tool-${pass// /-}"
    awk -v t="$tool" -v p="$pass" -v r="$r" -v f="$f" -v b="$b" -v s="$s" -v m="$m" \
        'BEGIN { printf "| %s | %s | %d | %d | %.1f | %.2f | %.0f | %.1f | %.0f |", t, p, r, f, b / 1e6, s, r / s, b / 1e6 / s, m / 1024 }'
    [[ $scheme == http ]] || printf ' %s |' "$(cut -d' ' -f7 "$file" | median_of)"
    printf ' %s |' "$(cut -d' ' -f6 "$file" | median_of)"
    [[ -z ${NGINX_GZIP:-} ]] \
        || printf ' %.1f |' "$(cut -d' ' -f8 "$file" | median_of | awk '{ print $1 / 1e6 }')"
    echo
}

run_tool() {
    local tool=$1
    local full="$work/$tool.full" update="$work/$tool.update"
    : >"$full"
    : >"$update"
    for round in $(seq "$rounds"); do
        local dir="$work/copy-$tool-$round"
        rm -rf "$dir"
        mkdir -p "$dir"
        case $tool in
        tamrix | tamrix-c* | tamrix-r | tamrix-k | tamrix-kc*)
            local ahead=()
            [[ $tool == tamrix-c* ]] && ahead=(-c "${tool#tamrix-c}")
            [[ $tool == tamrix-r ]] && ahead=(-r)
            [[ $tool == tamrix-k ]] && ahead=(-k)
            [[ $tool == tamrix-kc* ]] && ahead=(-k -c "${tool#tamrix-kc}")
            measure "$dir" env "${tamrix_env[@]}" "$build/bench/mirror_run" "$url" "$dir" "${ahead[@]}" >>"$full"
            measure "$dir" env "${tamrix_env[@]}" "$build/bench/mirror_run" "$url" "$dir" -u "${ahead[@]}" >>"$update"
            ;;
        program | program-c* | program-k | program-kc*)
            # Same rules as mirror_run: links below the start folder, images, log off.
            local batch=(sh -c 'cd "$1" && shift && exec "$@"' sh "$work"
                env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${tamrix_env[@]}"
                "$(realpath "$build")/tamrix" -ld -i -t"$dir")
            [[ $tool == program-c* ]] && batch+=(-c"${tool#program-c}")
            [[ $tool == program-k ]] && batch+=(-k)
            [[ $tool == program-kc* ]] && batch+=(-k -c"${tool#program-kc}")
            measure "$dir" "${batch[@]}" -u- "$url" >>"$full"
            measure "$dir" "${batch[@]}" -u "$url" >>"$update"
            ;;
        wget)
            measure "$dir" wget -q "${wget_tls[@]}" -r -l inf -np -P "$dir" "$url" >>"$full"
            measure "$dir" wget -q "${wget_tls[@]}" -r -l inf -np -N --no-if-modified-since \
                -P "$dir" "$url" >>"$update"
            ;;
        wget2)
            measure "$dir" wget2 -q "${wget_tls[@]}" -r -l inf -np --max-threads=1 -P "$dir" "$url" >>"$full"
            measure "$dir" wget2 -q "${wget_tls[@]}" -r -l inf -np --max-threads=1 -N \
                -P "$dir" "$url" >>"$update"
            ;;
        wget2-defaults)
            measure "$dir" wget2 -q "${wget_tls[@]}" -r -l inf -np -P "$dir" "$url" >>"$full"
            measure "$dir" wget2 -q "${wget_tls[@]}" -r -l inf -np -N -P "$dir" "$url" >>"$update"
            ;;
        httrack)
            measure "$dir" httrack "$url" -O "$dir" -q -E"$httrack_seconds" >>"$full"
            measure "$dir" sh -c "cd '$dir' && httrack --update -q -E$httrack_seconds" >>"$update"
            ;;
        esac
        rm -rf "$dir"
    done
    report "$tool" full "$full"
    report "$tool" "second pass" "$update"
}

# Without start URLs and a display the program ends with 10 once its options
# are read, and with 1 on an option it does not know.
program_takes_k=no
sh -c 'cd "$1" && shift && exec "$@"' sh "$work" env -u DISPLAY -u WAYLAND_DISPLAY \
    -u QT_QPA_PLATFORM "$(realpath "$build")/tamrix" -k 2>/dev/null && true
[[ $? -ne 10 ]] || program_takes_k=yes

header="| client | pass | requests | files | MB | seconds | requests/s | MB/s | peak RSS MB |"
rule="|---|---|---:|---:|---:|---:|---:|---:|---:|"
if [[ $scheme == https ]]; then
    header+=" full handshakes |"
    rule+="---:|"
fi
header+=" connections |"
rule+="---:|"
if [[ -n ${NGINX_GZIP:-} ]]; then
    header+=" MB sent |"
    rule+="---:|"
fi
echo "$header"
echo "$rule"
tools=("$@")
if [[ ${#tools[@]} -eq 0 ]]; then
    tools=(tamrix tamrix-kc6 program program-k wget wget2 wget2-defaults httrack)
    [[ $scheme == http ]] || tools=(tamrix tamrix-kc6 program-k wget wget2 wget2-defaults)
fi
ran=()
for tool in "${tools[@]}"; do
    if [[ $tool == program-k* && $program_takes_k == no ]]; then
        echo "($tool left out: $build/tamrix takes no -k yet)" >&2
        continue
    fi
    run_tool "$tool"
    ran+=("$tool")
done
for pass in full second-pass; do
    if [[ -f "$work/rate-tamrix-$pass" && -f "$work/rate-wget2-$pass" ]]; then
        awk -v p="${pass/-/ }" -v a="$(cat "$work/rate-tamrix-$pass")" -v b="$(cat "$work/rate-wget2-$pass")" \
            'BEGIN { printf "requests/s, retrieval run / wget2 with one thread, %s: %.2f\n", p, a / b }'
    fi
done
# Each of our other clients against wget2 with one thread and at its defaults.
for tool in "${ran[@]}"; do
    [[ $tool != tamrix && ( $tool == tamrix* || $tool == program* ) ]] || continue
    for pass in full second-pass; do
        for peer in wget2 wget2-defaults; do
            [[ -f "$work/rate-$peer-$pass" ]] || continue
            awk -v t="$tool" -v q="$peer" -v p="${pass/-/ }" -v a="$(cat "$work/rate-$tool-$pass")" \
                -v b="$(cat "$work/rate-$peer-$pass")" \
                'BEGIN { printf "requests/s, %s / %s, %s: %.2f\n", t, q, p, a / b }'
        done
    done
done
