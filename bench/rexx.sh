#!/usr/bin/env bash
# What a veldrun call costs in a REXX program: 1,000,000 calls of sqrt, the
# same number of calls of a trivial external function from a tiny library
# built here (the bare cost of an external call), calls alternating sqrt and
# sin (every lookup misses the cache), the trivial function alternating
# between two names in the same way, and an empty loop. The alternating
# loops make two calls per iteration in half the iterations, so that no REXX
# `if` (which costs more than a call) stands between them. CPU seconds of
# each loop (user + system, regina as a whole, medians of 5); per call after
# the empty loop's share is taken away.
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

# loop_script NAME ITERATIONS BODY: a REXX program that runs BODY ITERATIONS times.
loop_script() {
    cat >"$work/$1.rexx" <<REXX
options noext_commands_as_funcs
call RxFuncAdd 'MathLoadFuncs', 'VELDRUN', 'MathLoadFuncs'
call MathLoadFuncs
call RxFuncAdd 'trivial', 'tinylib', 'Trivial'
call RxFuncAdd 'other', 'tinylib', 'Trivial'
x = 2
do i = 1 to $2
   $3
end
REXX
}
names=(empty trivial trivial_alternating sqrt alternating)
# Calls made by each loop; the two-call loops run half the iterations.
declare -A made=([empty]=0 [trivial]=$calls [trivial_alternating]=$calls [sqrt]=$calls
    [alternating]=$calls)
declare -A iterations=([empty]=$calls [trivial]=$calls [trivial_alternating]=$((calls / 2))
    [sqrt]=$calls [alternating]=$((calls / 2)))
loop_script empty "${iterations[empty]}" 'nop'
loop_script trivial "${iterations[trivial]}" 'y = trivial(x)'
loop_script trivial_alternating "${iterations[trivial_alternating]}" 'y = trivial(x); y = other(x)'
loop_script sqrt "${iterations[sqrt]}" 'y = sqrt(x)'
loop_script alternating "${iterations[alternating]}" 'y = sqrt(x); y = sin(x)'

# cpu NAME: user + system seconds of one run.
cpu() {
    /usr/bin/time -f '%U %S' -o "$work/time" env LD_LIBRARY_PATH="$build/lib:$work" \
        regina "$work/$1.rexx" >/dev/null
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}

median_of() { sort -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

declare -A seconds
for name in "${names[@]}"; do
    : >"$work/$name.times"
done
for ((round = 1; round <= rounds; round++)); do
    for name in "${names[@]}"; do
        cpu "$name" >>"$work/$name.times"
    done
done
for name in "${names[@]}"; do
    seconds[$name]=$(median_of <"$work/$name.times")
done

# ns per call: the loop's time less the empty loop's time for as many
# iterations, over the calls made.
per_call() {
    awk -v s="${seconds[$1]}" -v e="${seconds[empty]}" -v i="${iterations[$1]}" \
        -v n="$calls" -v c="${made[$1]}" 'BEGIN { printf "%.1f\n", (s - e * i / n) / c * 1e9 }'
}
bare=$(per_call trivial)

echo "| loop of $calls calls | iterations | CPU s | ns per call beyond the empty loop | of the bare external call |"
echo "|---|---:|---:|---:|---:|"
for name in "${names[@]}"; do
    if [[ $name == empty ]]; then
        printf '| empty | %s | %.2f | - | - |\n' "${iterations[empty]}" "${seconds[empty]}"
        continue
    fi
    per=$(per_call "$name")
    awk -v n="$name" -v i="${iterations[$name]}" -v s="${seconds[$name]}" -v p="$per" \
        -v b="$bare" 'BEGIN { printf "| %s | %d | %.2f | %.0f | %.2f |\n", n, i, s, p, p / b }'
done
