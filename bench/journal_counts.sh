#!/usr/bin/env bash
# What the run journal adds to a copy, counted rather than timed: the copy
# of bench/mirror.sh (the libstdc++ manual from nginx on loopback, then a
# second pass with -u) by bench/mirror_run of each build given, under strace
# with a seccomp filter: seconds, fdatasync calls with their total and
# longest time, and the threads started. Only the traced calls stop the run,
# so it keeps its pace; a thread's first calls (rseq, set_robust_list, the
# signal mask) are traced too, since strace stops a thread at every call
# until its first traced one. With CALLGRIND=1 each copy then runs once more under
# valgrind's callgrind, for the instructions of all threads (user space);
# that takes a minute or two per copy. Runs itself in a loopback-only
# namespace, as root.
# Usage: bench/journal_counts.sh [https] BUILD...
# ROUNDS copies per build (default 3); MIRROR_ARGS options for mirror_run
# (say "-k -c 6"); the copies go below TMPDIR (default /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
install_missing libstdc++-12-doc strace valgrind
enter_loopback_namespace "$0" "$@"

scheme=http
if [[ ${1:-} == https ]]; then
    scheme=https
    shift
fi
if [[ $# -eq 0 ]]; then
    echo "usage: $0 [https] BUILD..." >&2
    exit 2
fi
make_work
port=8080
site=/usr/share/doc/gcc-12-base
run_env=()
if [[ $scheme == https ]]; then
    mkdir -p "$work/tls"
    "$root/tests/support/make_test_certificates.sh" "$work/tls"
    start_nginx_tls "$work" "$site" "$port" "$work/tls"
    run_env=("SSL_CERT_FILE=$work/tls/ca.pem")
else
    start_nginx "$work" "$site" "$port"
fi
url="$scheme://127.0.0.1:$port/libstdc++/index.html"
read -r -a extra <<<"${MIRROR_ARGS:-}"

echo "| build | pass | seconds | fdatasync calls | their ms | longest ms | threads started | instructions |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for build in "$@"; do
    cmake --build "$build" --target mirror_run >/dev/null
    for round in $(seq "${ROUNDS:-3}"); do
        dir="$work/copy"
        rm -rf "$dir"
        mkdir -p "$dir"
        for pass in full second; do
            ask=("${extra[@]}")
            [[ $pass == full ]] || ask+=(-u)
            start=$(date +%s.%N)
            env "${run_env[@]}" strace -f --seccomp-bpf -T \
                -e trace=fdatasync,clone,clone3,rseq,set_robust_list,rt_sigprocmask -o "$work/trace" \
                "$build/bench/mirror_run" "$url" "$dir" "${ask[@]}" >/dev/null
            end=$(date +%s.%N)
            instructions=-
            if [[ -n ${CALLGRIND:-} && $round -eq 1 ]]; then
                # Over the same copy once more: the second pass asks again,
                # the full copy is made afresh.
                [[ $pass == second ]] || { rm -rf "$dir"; mkdir -p "$dir"; }
                env "${run_env[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null \
                    "$build/bench/mirror_run" "$url" "$dir" "${ask[@]}" >/dev/null 2>"$work/callgrind"
                instructions=$(sed -n 's/.*Collected : //p' "$work/callgrind")
            fi
            awk -v b="$build" -v p="$pass" -v s="$start" -v e="$end" -v i="$instructions" '
                / fdatasync\(/ || /fdatasync resumed/ {
                    if (match($0, /<[0-9.]+>$/)) { t = substr($0, RSTART + 1, RLENGTH - 2); n++; sum += t; if (t > max) max = t } }
                / clone3?\(/ && !/unfinished/ { c++ }
                / clone3? resumed/ { c++ }
                END { printf "| %s | %s | %.3f | %d | %.1f | %.1f | %d | %s |\n", b, p, e - s, n, sum * 1000, max * 1000, c, i }' \
                "$work/trace"
        done
    done
done
