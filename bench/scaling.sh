#!/usr/bin/env bash
# Mirrors generated sites of 5,000 and 50,000 linked pages (each page links
# to ten more, in a tree) with one retrieval run, and prints the cost per page
# and the peak memory. Then mirrors 100,000 pages whose replies all carry the
# same Last-Modified, Content-Type and Date, and prints pages per second for
# each 10,000 pages stored, so that a cost per page that grows with the number
# of stored files shows. Runs itself in a loopback-only namespace.
# Usage: bench/scaling.sh [build folder, default build/plain]
# Environment: PARTS (default "sizes same-mtime same-headers") picks the cases;
# DATA_ROOT puts the data folders elsewhere (an ext4 mount, say; default the
# scratch folder under /tmp); SAME_COUNT changes the 100,000.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
. "$root/bench/lib.sh"
enter_loopback_namespace "$0" "$@"

cmake --build "$build" --target mirror_run >/dev/null
make_work
port=8080
parts=${PARTS:-sizes same-mtime same-headers}
data_root=${DATA_ROOT:-$work}
same_count=${SAME_COUNT:-100000}
every=10000
server_pid=
trap 'stop_nginx; [[ -z "$server_pid" ]] || kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

# generate FOLDER COUNT: page i links to pages 10i+1 .. 10i+10 below COUNT
generate() {
    local folder=$1 count=$2
    mkdir -p "$folder/pages"
    awk -v n="$count" -v dir="$folder/pages" 'BEGIN {
        for (i = 0; i < n; i++) {
            file = sprintf("%s/p%d.html", dir, i)
            printf "<html><head><title>Page %d</title></head><body>\n<h1>Page %d</h1>\n", i, i > file
            for (k = 1; k <= 10; k++) {
                child = 10 * i + k
                if (child < n)
                    printf "<p><a href=\"p%d.html\">page %d</a> some text to make the page look real</p>\n", child, child > file
            }
            printf "</body></html>\n" > file
            close(file)
        }
    }'
}

# mirror URL DATA: one run; leaves "tried retrieved bytes seconds" in
# $work/out, the peak RSS in $work/rss and the progress marks in $work/progress.
mirror() {
    PROGRESS_EVERY=$every /usr/bin/time -f '%M' -o "$work/rss" "$build/bench/mirror_run" \
        "$1" "$2" >"$work/out" 2>"$work/progress"
}

if [[ " $parts " == *" sizes "* ]]; then
    echo "| pages | seconds | ms per page | peak RSS MB |"
    echo "|---:|---:|---:|---:|"
    for count in 5000 50000; do
        site="$work/site-$count"
        generate "$site" "$count"
        start_nginx "$work" "$site" "$port"
        data="$data_root/data-$count"
        mirror "http://127.0.0.1:$port/pages/p0.html" "$data"
        stop_nginx
        read -r tried retrieved bytes seconds <"$work/out"
        rss=$(tail -n 1 "$work/rss")
        awk -v n="$retrieved" -v s="$seconds" -v m="$rss" \
            'BEGIN { printf "| %d | %.2f | %.3f | %.1f |\n", n, s, s * 1000 / n, m / 1024 }'
        rm -rf "$data" "$site"
    done
fi

# progress_table LABEL: one row per $every pages from the run's progress marks.
progress_table() {
    read -r tried retrieved bytes seconds <"$work/out"
    echo
    echo "$1: $retrieved pages in $seconds s, peak RSS $(($(tail -n 1 "$work/rss") / 1024)) MB"
    echo
    echo "| pages stored | pages/s in these $every | ms per page |"
    echo "|---:|---:|---:|"
    awk -v last_n=0 -v last_s=0 -v total="$retrieved" -v end="$seconds" '
        function row(n, s) {
            if (n > last_n && s > last_s)
                printf "| %d | %.0f | %.3f |\n", n, (n - last_n) / (s - last_s),
                    (s - last_s) * 1000 / (n - last_n)
            last_n = n; last_s = s
        }
        NF == 2 { row($1, $2) }
        END { if (total > last_n) row(total, end) }' "$work/progress"
}

# nginx over pages whose modification times are all one stamp: the same
# Last-Modified and Content-Type on every reply, while nginx stamps Date with
# the current second (about a thousand replies share one).
if [[ " $parts " == *" same-mtime "* ]]; then
    site="$work/site-same"
    generate "$site" "$same_count"
    find "$site/pages" -type f -exec touch -d '2025-01-06 10:00:00 UTC' {} +
    start_nginx "$work" "$site" "$port"
    data="$data_root/data-same-mtime"
    mirror "http://127.0.0.1:$port/pages/p0.html" "$data"
    stop_nginx
    progress_table "nginx, one Last-Modified for all pages, Date per second"
    rm -rf "$data" "$site"
fi

# A server that also freezes Date: every attribute value but the URL is the
# same in every stored file.
if [[ " $parts " == *" same-headers "* ]]; then
    python3 "$root/bench/fixed_header_server.py" "$port" "$same_count" &
    server_pid=$!
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$port/pages/p0.html" && break
        sleep 0.1
    done
    data="$data_root/data-same-headers"
    mirror "http://127.0.0.1:$port/pages/p0.html" "$data"
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=
    progress_table "fixed-header server, the same Last-Modified, Content-Type and Date on every reply"
    rm -rf "$data"
fi
