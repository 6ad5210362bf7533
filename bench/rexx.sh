#!/usr/bin/env bash
# What a veldrun call costs in a REXX program: 1,000,000 calls of sqrt, the
# same number of calls of a trivial external function from a tiny library
# built here (the bare cost of an external call), calls alternating sqrt and
# sin (every lookup misses the cache), and an empty loop. CPU seconds of
# each loop (user + system, regina as a whole, medians of 5); per call after
# the empty loop is taken away.
# Usage: bench/rexx.sh [build folder, default build/plain]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
calls=${CALLS:-1000000}
rounds=${ROUNDS:-5}

cmake --build "$build" --target veldrun >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bare external call: takes one argument, returns "1".
cat >"$work/tiny.c" <<'C'
#define INCL_RXFUNC
#include <rexxsaa.h>
__attribute__((visibility("default"))) APIRET APIENTRY Trivial(
    PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result)
{
    (void)name; (void)argc; (void)argv; (void)queue;
    result->strptr[0] = '1';
    result->strlength = 1;
    return 0;
}
C
gcc -O2 -shared -fPIC -o "$work/libtinylib.so" "$work/tiny.c"

# loop_script NAME BODY: a REXX program that runs BODY $calls times.
loop_script() {
    cat >"$work/$1.rexx" <<REXX
options noext_commands_as_funcs
call RxFuncAdd 'MathLoadFuncs', 'VELDRUN', 'MathLoadFuncs'
call MathLoadFuncs
call RxFuncAdd 'trivial', 'tinylib', 'Trivial'
x = 2
do i = 1 to $calls
   $2
end
REXX
}
loop_script empty 'nop'
loop_script trivial 'y = trivial(x)'
loop_script sqrt 'y = sqrt(x)'
loop_script alternating 'if i // 2 then y = sqrt(x); else y = sin(x)'

# cpu NAME: user + system seconds of one run.
cpu() {
    /usr/bin/time -f '%U %S' -o "$work/time" env LD_LIBRARY_PATH="$build/lib:$work" \
        regina "$work/$1.rexx" >/dev/null
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}

median_of() { sort -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

declare -A seconds
for name in empty trivial sqrt alternating; do
    : >"$work/$name.times"
done
for ((round = 1; round <= rounds; round++)); do
    for name in empty trivial sqrt alternating; do
        cpu "$name" >>"$work/$name.times"
    done
done
for name in empty trivial sqrt alternating; do
    seconds[$name]=$(median_of <"$work/$name.times")
done

echo "| loop of $calls | CPU s | ns per call beyond the empty loop | of the bare external call |"
echo "|---|---:|---:|---:|"
for name in empty trivial sqrt alternating; do
    awk -v n="$name" -v s="${seconds[$name]}" -v e="${seconds[empty]}" \
        -v t="${seconds[trivial]}" -v c="$calls" 'BEGIN {
        if (n == "empty") { printf "| %s | %.2f | - | - |\n", n, s; exit }
        per = (s - e) / c * 1e9
        bare = (t - e) / c * 1e9
        printf "| %s | %.2f | %.0f | %.2f |\n", n, s, per, per / bare
    }'
done
