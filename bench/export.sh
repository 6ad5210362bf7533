#!/usr/bin/env bash
# Times the export of a real site against wget's link conversion. nginx on
# loopback serves the libstdc++ HTML manual of Debian's libstdc++-12-doc
# package; the program copies it with page parts from libstdc++/index.html
# down, and wget -r -l inf -np -k copies the same start URL and converts its
# links ("Converted links in N files in X seconds."). Then the program's
# copy is exported ROUNDS times (default 3) into a fresh folder, each first
# export followed by a second one with nothing changed, under
# /usr/bin/time -v for peak RSS and CPU time. Prints the medians and the
# targets: the first export faster than wget's conversion, the second under
# 0.5 s, peak RSS under 64 MB. Runs itself in a loopback-only namespace.
# Usage: bench/export.sh [build folder, default build/plain]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/plain}")
. "$root/bench/lib.sh"
install_missing libstdc++-12-doc wget time
enter_loopback_namespace "$0" "$@"

rounds=${ROUNDS:-3}
cmake --build "$build" --target tamrix >/dev/null
make_work
site=/usr/share/doc/gcc-12-base
port=8080
start_nginx "$work" "$site" "$port"
url="http://127.0.0.1:$port/libstdc++/index.html"
data="$work/data"
dest="$work/export"
mkdir -p "$work/home/run" "$data"
chmod 700 "$work/home/run"

# The program as a batch: no display, a home of its own, the work folder as
# its working folder.
cd "$work"
program=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/config"
    XDG_RUNTIME_DIR="$work/home/run" "$build/tamrix")

# timed FILE COMMAND...: runs the command under /usr/bin/time -v, its
# standard error into FILE; prints "seconds rss_kb user_s system_s" (wall
# time by date, to the millisecond) and fails with the command.
timed() {
    local file=$1 start end
    shift
    start=$(date +%s.%N)
    if ! /usr/bin/time -v -o "$work/time" "$@" 2>"$file" >/dev/null; then
        cat "$file" "$work/time" >&2
        return 1
    fi
    end=$(date +%s.%N)
    awk -F': ' -v s="$start" -v e="$end" '/Maximum resident set size/ { m = $2 }
        /User time/ { u = $2 } /System time/ { k = $2 }
        END { printf "%.3f %d %.2f %.2f\n", e - s, m, u, k }' "$work/time"
}

files_below() { find "$1" -type f -not -path '*/.tamrix*' | wc -l; }

# Same rules as mirror.sh's program rows, with page parts and kept
# connections: links below the start folder, images, log off.
"${program[@]}" -r -k -ld -i -t"$data" "$url" 2>"$work/copy.err" || true
stored=$(files_below "$data")
stored_mb=$(du -sb --exclude='.tamrix*' "$data" | awk '{ printf "%.1f", $1 / 1e6 }')

: >"$work/wget"
: >"$work/first"
: >"$work/second"
for _ in $(seq "$rounds"); do
    rm -rf "$work/wget-copy"
    wget -r -l inf -np -k -P "$work/wget-copy" "$url" 2>"$work/wget.err" || true
    grep -o 'Converted links in [0-9]* files in [0-9.]* seconds' "$work/wget.err" \
        | awk '{ print $4, $7 }' >>"$work/wget"

    rm -rf "$dest"
    timed "$work/first.err" "${program[@]}" -t"$data" --export "$dest" >>"$work/first"
    timed "$work/second.err" "${program[@]}" -t"$data" --export "$dest" >>"$work/second"
done
wget_files=$(files_below "$work/wget-copy")
exported=$(find "$dest" -type f -not -name .tamrix-export | wc -l)
rewritten=$(find "$dest" -type f \( -name '*.html' -o -name '*.css' \) | wc -l)
first_line=$(grep -o '[0-9]* written, [0-9]* removed' "$work/first.err" | tail -n 1)
second_line=$(grep -o '[0-9]* written, [0-9]* removed' "$work/second.err" | tail -n 1)
# What the export leaves pointing at the server, and what a run of the
# program that does nothing takes in memory.
# Links to URLs that were never stored (the server answered 404) stay
# absolute; a stored one left so would be a fault of the export.
absolute_urls() {
    grep -rhoE --include='*.html' --include='*.css' "http://127.0.0.1:$port/[^\"' )>#?]*" "$dest" \
        | sort -u || true
}
left=$(grep -rlF --include='*.html' --include='*.css' "http://127.0.0.1:$port/" "$dest" | wc -l || true)
left_urls=0
left_stored=0
while read -r absolute; do
    [[ -n $absolute ]] || continue
    left_urls=$((left_urls + 1))
    [[ ! -f "$data/127.0.0.1/${absolute#"http://127.0.0.1:$port/"}" ]] || left_stored=$((left_stored + 1))
done < <(absolute_urls)
floor_kb=$(timed "$work/version.err" "${program[@]}" --version | cut -d' ' -f2)

# column FILE N: the median of field N of FILE's lines
column() { cut -d' ' -f"$2" "$1" | median_of; }
rounds_of() { cut -d' ' -f"$2" "$1" | tr '\n' ' ' | sed 's/ $//'; }

echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds"
echo "program's copy: $stored files, $stored_mb MB; exported: $exported files," \
    "$rewritten of them pages and style sheets (the hosts' index page included)"
echo "absolute links left: in $left pages and style sheets, to $left_urls URLs," \
    "of them stored: $left_stored"
echo "wget's copy: $wget_files files, links converted in $(column "$work/wget" 1) of them"
echo "the program doing nothing (--version): peak RSS $((floor_kb / 1024)) MB"
echo
echo "| what | seconds | user s | system s | peak RSS MB | rounds, seconds |"
echo "|---|---:|---:|---:|---:|---|"
printf "| wget -k, link conversion | %s | - | - | - | %s |\n" \
    "$(column "$work/wget" 2)" "$(rounds_of "$work/wget" 2)"
for pass in first second; do
    line=$first_line
    [[ $pass == first ]] || line=$second_line
    printf "| %s export (%s) | %s | %s | %s | %.1f | %s |\n" "$pass" "$line" \
        "$(column "$work/$pass" 1)" "$(column "$work/$pass" 3)" "$(column "$work/$pass" 4)" \
        "$(column "$work/$pass" 2 | awk '{ print $1 / 1024 }')" "$(rounds_of "$work/$pass" 1)"
done
echo
awk -v f="$(column "$work/first" 1)" -v w="$(column "$work/wget" 2)" \
    -v s="$(column "$work/second" 1)" -v a="$(column "$work/first" 2)" \
    -v b="$(column "$work/second" 2)" 'BEGIN {
    m = a > b ? a : b
    printf "first export faster than wget -k conversion: %.3f s against %.3f s: %s\n", f, w, f < w ? "met" : "missed"
    printf "second export under 0.5 s: %.3f s: %s\n", s, s < 0.5 ? "met" : "missed"
    printf "peak RSS under 64 MB: %.1f MB: %s\n", m / 1024, m < 64 * 1024 ? "met" : "missed"
}'
