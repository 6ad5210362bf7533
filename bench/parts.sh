#!/usr/bin/env bash
# The stored file set of the libstdc++ HTML manual (Debian's libstdc++-12-doc,
# served by nginx on loopback) with page parts, against wget -r -np and
# against the run without page parts: how many files each stores, and which
# of wget's files the run with page parts lacks. Runs itself in a
# loopback-only namespace. Rates: bench/mirror.sh with the client tamrix-r.
# Usage: bench/parts.sh [build folder, default build/plain]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
. "$root/bench/lib.sh"
install_missing libstdc++-12-doc wget
enter_loopback_namespace "$0" "$@"

cmake --build "$build" --target mirror_run >/dev/null
make_work
port=8080
start_nginx "$work" /usr/share/doc/gcc-12-base "$port" "$work/access.log"
url="http://127.0.0.1:$port/libstdc++/index.html"

# files FOLDER: the stored files' paths below the host's folder, sorted.
files() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

mkdir -p "$work/wget" "$work/plain" "$work/parts"
wget -q -r -l inf -np -P "$work/wget" "$url" || true
"$build/bench/mirror_run" "$url" "$work/plain" >/dev/null
"$build/bench/mirror_run" "$url" "$work/parts" -r >/dev/null
files "$work/wget/127.0.0.1:$port" >"$work/wget.list"
files "$work/plain/127.0.0.1" >"$work/plain.list"
files "$work/parts/127.0.0.1" >"$work/parts.list"

echo "| copy | files | of wget's files | not stored by wget |"
echo "|---|---:|---:|---:|"
for copy in wget plain parts; do
    printf "| %s | %d | %d | %d |\n" "$copy" "$(wc -l <"$work/$copy.list")" \
        "$(LC_ALL=C comm -12 "$work/wget.list" "$work/$copy.list" | wc -l)" \
        "$(LC_ALL=C comm -13 "$work/wget.list" "$work/$copy.list" | wc -l)"
done
echo
echo "wget's files the copy with page parts lacks (at most 20):"
LC_ALL=C comm -23 "$work/wget.list" "$work/parts.list" | head -20
echo "files only the copy with page parts has, by extension:"
LC_ALL=C comm -13 "$work/wget.list" "$work/parts.list" | sed 's/.*\.//' | sort | uniq -c | sort -rn | head
