#!/usr/bin/env bash
# What the run journal costs a copy: bench/mirror.sh with two builds, the
# one without the journal first, taking turns (ABBA: old new, new old, ...)
# so that drifts of the shared machine fall on both alike. Each turn is one
# invocation of mirror.sh with ROUNDS=1, one copy (full and second pass) per
# client. Prints per client and pass the median seconds of each build, their
# range, the ratio of the medians and the median of the per-round ratios.
# Usage: bench/journal_overhead.sh OLD-BUILD NEW-BUILD [https] [clients...]
# (clients as for mirror.sh, default tamrix tamrix-kc6 program-k). ROUNDS
# sets the turns per build (default 9); KEEP=FOLDER keeps the raw rows
# there. Warns when a build's binaries change between turns (mirror.sh
# builds before each copy, and the tree may be edited meanwhile).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -lt 2 ]]; then
    echo "usage: $0 OLD-BUILD NEW-BUILD [https] [clients...]" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
scheme=()
if [[ ${1:-} == https ]]; then
    scheme=(https)
    shift
fi
clients=("$@")
[[ ${#clients[@]} -gt 0 ]] || clients=(tamrix tamrix-kc6 program-k)
rounds=${ROUNDS:-9}
raw=${KEEP:-$(mktemp -d)}
mkdir -p "$raw"
[[ -n ${KEEP:-} ]] || trap 'rm -rf "$raw"' EXIT
: >"$raw/rows"

binaries() { cat "$1/bench/mirror_run" "$1/tamrix" 2>/dev/null | sha1sum | cut -c1-12; }

# turn LABEL BUILD ROUND: one invocation; appends "label round client pass
# seconds", the seconds as requests over requests/s (the table rounds seconds
# to 10 ms, a few per cent of a copy)
turn() {
    local label=$1 build=$2 round=$3 before after
    before=$(binaries "$build")
    ROUNDS=1 "$root/bench/mirror.sh" "$build" "${scheme[@]}" "${clients[@]}" >"$raw/out" 2>"$raw/err" \
        || { cat "$raw/err" >&2; exit 1; }
    after=$(binaries "$build")
    [[ $before == "$after" ]] || echo "warning: $label binaries changed in round $round" >&2
    awk -F'|' -v l="$label" -v r="$round" 'NF > 8 && $3 ~ /full|second/ {
            gsub(/^ +| +$/, "", $2); gsub(/^ +| +$/, "", $3); gsub(/ /, "-", $3)
            printf "%s %d %s %s %.4f\n", l, r, $2, $3, $4 / $8 }' "$raw/out" >>"$raw/rows"
}

for round in $(seq "$rounds"); do
    if ((round % 2)); then
        turn old "$old" "$round"
        turn new "$new" "$round"
    else
        turn new "$new" "$round"
        turn old "$old" "$round"
    fi
    echo "round $round of $rounds done" >&2
done

median_of() { sort -g | awk '{ v[NR] = $0 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range_of() { sort -g | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%.3f-%.3f", a, b }'; }
seconds_of() { awk -v l="$1" -v c="$2" -v p="$3" '$1 == l && $3 == c && $4 == p { print $5 }' "$raw/rows"; }

echo "| client | pass | rounds | without journal: median s (range) | with journal: median s (range) | with / without, medians | with / without, median of rounds | mean of rounds, 95 % interval |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for client in "${clients[@]}"; do
    for pass in full second-pass; do
        o=$(seconds_of old "$client" "$pass" | median_of)
        n=$(seconds_of new "$client" "$pass" | median_of)
        orange=$(seconds_of old "$client" "$pass" | range_of)
        nrange=$(seconds_of new "$client" "$pass" | range_of)
        awk -v c="$client" -v p="$pass" '$3 == c && $4 == p { s[$1 " " $2] = $5; r[$2] = 1 }
            END { for (k in r) if (s["old " k] > 0 && s["new " k] > 0) print s["new " k] / s["old " k] }' \
            "$raw/rows" >"$raw/ratios"
        paired=$(median_of <"$raw/ratios")
        # The geometric mean of the rounds' ratios and its 95 % interval
        # (normal, over the logarithms).
        interval=$(awk '{ l = log($1); n++; s += l; q += l * l }
            END { m = s / n; d = n > 1 ? sqrt((q - n * m * m) / (n - 1) / n) : 0
                printf "%.3f (%.3f-%.3f)", exp(m), exp(m - 1.96 * d), exp(m + 1.96 * d) }' "$raw/ratios")
        awk -v c="$client" -v p="${pass/-/ }" -v k="$rounds" -v o="$o" -v n="$n" -v orr="$orange" \
            -v nr="$nrange" -v q="$paired" -v i="$interval" \
            'BEGIN { printf "| %s | %s | %d | %.3f (%s) | %.3f (%s) | %.3f | %.3f | %s |\n", c, p, k, o, orr, n, nr, n / o, q, i }'
    done
done
