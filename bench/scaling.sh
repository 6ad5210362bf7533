#!/usr/bin/env bash
# Mirrors generated sites of 5,000 and 50,000 linked pages (each page links
# to ten more, in a tree) with one retrieval run, and prints the cost per page
# and the peak memory. Runs itself in a loopback-only namespace.
# Usage: bench/scaling.sh [build folder, default build/plain]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
. "$root/bench/lib.sh"
enter_loopback_namespace "$0" "$@"

cmake --build "$build" --target mirror_run >/dev/null
make_work
port=8080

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

echo "| pages | seconds | ms per page | peak RSS MB |"
echo "|---:|---:|---:|---:|"
for count in 5000 50000; do
    site="$work/site-$count"
    generate "$site" "$count"
    start_nginx "$work" "$site" "$port"
    data="$work/data-$count"
    start=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$work/rss" "$build/bench/mirror_run" \
        "http://127.0.0.1:$port/pages/p0.html" "$data" >"$work/out"
    end=$(date +%s.%N)
    stop_nginx
    read -r tried retrieved bytes seconds <"$work/out"
    rss=$(tail -n 1 "$work/rss")
    awk -v n="$retrieved" -v s="$seconds" -v m="$rss" \
        'BEGIN { printf "| %d | %.2f | %.3f | %.1f |\n", n, s, s * 1000 / n, m / 1024 }'
    rm -rf "$data" "$site"
done
