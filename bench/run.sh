#!/usr/bin/env bash
# Times Ostrel against the floor of its job and against srec_cat, and measures its peak memory
# on a small and a large input.
#
#   bench/run.sh          the large input (about 94 MB of HEX), then memory on both
#   bench/run.sh --small  the small input only (about 1 MB): a quick check that it all runs
#
# ROUNDS (default 11) sets how many alternating rounds are timed; medians are reported.
#
# The floor, bench/floor.c, reads the HEX file in 256 KiB blocks and, in turn, writes as many
# bytes as Ostrel's output holds, in 256 KiB blocks from one reused buffer, as Ostrel does:
# the same bytes moved, with no work on them.
# Both are timed writing a new file (the last one removed first) and overwriting the file of
# their last run; each run starts after sync, with no dirty pages left from the one before.
set -euo pipefail
cd "$(dirname "$0")/.."

small_only=false
[ "${1:-}" = "--small" ] && small_only=true
rounds=${ROUNDS:-11}
srec_rounds=$((rounds < 5 ? rounds : 5))

missing=()
command -v objcopy >/dev/null || missing+=("objcopy (Debian: binutils)")
command -v srec_cat >/dev/null || missing+=("srec_cat (Debian: srecord)")
command -v cc >/dev/null || missing+=("cc (Debian: build-essential)")
[ -x /usr/bin/time ] || missing+=("/usr/bin/time (Debian: time)")
if [ "${#missing[@]}" -gt 0 ]; then
    printf 'missing: %s\n' "${missing[@]}" >&2
    echo "install them, for example: apt-get install binutils srecord build-essential time" >&2
    exit 1
fi

. bench/common.sh
cc -O2 -o "$work/floor" bench/floor.c
make_input small $((352 * 1024))
$small_only || make_input large $((32 * 1024 * 1024))

run() { # name command...: appends the run's "wall user sys" in seconds to $work/name.t
    local name=$1
    shift
    sync
    local TIMEFORMAT='%3R %3U %3S'
    { time "$@" >/dev/null 2>&1; } 2>>"$work/$name.t"
}
medians() { # name: the medians of the three columns of $work/name.t
    for column in 1 2 3; do
        cut -d' ' -f"$column" "$work/$1.t" | sort -n |
            awk '{ v[NR] = $1 } END { printf "%s ", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
    done
}
megabytes() { awk -v n="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", n / 1e6 }'; }

time_input() { # name
    local hex="$work/$1.hex"
    "$ostrel" "$hex" "$work/out.c"
    local size
    size=$(stat -c %s "$work/out.c")
    echo "input $1: $(megabytes "$hex") of HEX, $(wc -l <"$hex") records; $(megabytes "$work/out.c") of C out"
    rm -f "$work"/*.t
    for ((round = 0; round < rounds; round++)); do
        rm -f "$work/floor.c"
        run floor_new "$work/floor" "$hex" "$work/floor.c" "$size"
        rm -f "$work/out.c"
        run ostrel_new "$ostrel" "$hex" "$work/out.c"
        run floor_overwritten "$work/floor" "$hex" "$work/floor.c" "$size"
        run ostrel_overwritten "$ostrel" "$hex" "$work/out.c"
        if ((round < srec_rounds)); then
            rm -f "$work/srec.c"
            run srec_cat srec_cat "$hex" -intel -o "$work/srec.c" -C-Array
        fi
    done
    printf '  %-30s %8s %8s %8s   (medians, seconds)\n' "" wall user sys
    local -A labels=([floor_new]="floor, new file" [ostrel_new]="Ostrel, new file"
        [floor_overwritten]="floor, overwritten" [ostrel_overwritten]="Ostrel, overwritten"
        [srec_cat]="srec_cat -C-Array, new file")
    for name in floor_new ostrel_new floor_overwritten ostrel_overwritten srec_cat; do
        # shellcheck disable=SC2046
        printf '  %-30s %8s %8s %8s\n' "${labels[$name]}" $(medians "$name")
    done
    local floor_new ostrel_new floor_over ostrel_over srec
    floor_new=$(medians floor_new | cut -d' ' -f1)
    ostrel_new=$(medians ostrel_new | cut -d' ' -f1)
    floor_over=$(medians floor_overwritten | cut -d' ' -f1)
    ostrel_over=$(medians ostrel_overwritten | cut -d' ' -f1)
    srec=$(medians srec_cat | cut -d' ' -f1)
    awk -v fn="$floor_new" -v on="$ostrel_new" -v fo="$floor_over" -v oo="$ostrel_over" \
        -v s="$srec" -v r="$rounds" -v sr="$srec_rounds" 'BEGIN {
        printf "  (%d rounds; srec_cat in %d)\n", r, sr
        printf "  Ostrel / floor, new file     %6.2f   (expected: 1.1 to 1.4; the floor moves the same bytes, the rest is the conversion)\n", on / fn
        printf "  Ostrel / floor, overwritten  %6.2f\n", oo / fo
        printf "  srec_cat / Ostrel            %6.1f   (expected: 30 or more; srec_cat decodes and prints every byte)\n", s / on
    }'
}

if $small_only; then
    time_input small
else
    time_input large
fi
echo "peak resident memory (largest of three runs):"
small_kib=$(peak_kib small)
echo "  small input  $small_kib KiB"
if ! $small_only; then
    large_kib=$(peak_kib large)
    echo "  large input  $large_kib KiB"
    echo "  difference   $((large_kib - small_kib)) KiB   (expected: within 256 KiB, as nothing grows with the input)"
fi
