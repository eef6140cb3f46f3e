#!/usr/bin/env bash
# Times Ostrel against the cost of merely copying the same bytes and against srec_cat, and
# measures its peak memory on a small and a large input.
#
#   bench/run.sh          the large input (about 100 MB of HEX), then memory on both
#   bench/run.sh --small  the small input only (about 1 MB): a quick check that it all runs
#
# ROUNDS (default 11) sets how many alternating rounds are timed; medians are reported.
set -euo pipefail
cd "$(dirname "$0")/.."

small_only=false
[ "${1:-}" = "--small" ] && small_only=true
rounds=${ROUNDS:-11}
srec_rounds=$(( rounds < 5 ? rounds : 5 ))

missing=()
command -v objcopy >/dev/null || missing+=("objcopy (Debian: binutils)")
command -v srec_cat >/dev/null || missing+=("srec_cat (Debian: srecord)")
[ -x /usr/bin/time ] || missing+=("/usr/bin/time (Debian: time)")
if [ "${#missing[@]}" -gt 0 ]; then
    printf 'missing: %s\n' "${missing[@]}" >&2
    echo "install them, for example: apt-get install binutils srecord time" >&2
    exit 1
fi

. bench/common.sh
make_input small $((352 * 1024))
$small_only || make_input large $((32 * 1024 * 1024))

seconds() { # command...: prints the wall time in seconds
    # Each run starts with nothing left to write back, so that one run's dirty pages do not
    # slow the next one down.
    sync
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
megabytes() { awk -v n="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", n / 1e6 }'; }

copy_floor() { cat "$1" >"$work/copy.hex" && cat "$work/out.c" >"$work/copy.c"; }
run_ostrel() { "$ostrel" "$1" "$work/out.c"; }
run_srec_cat() { srec_cat "$1" -intel -o "$work/srec.c" -C-Array; }

time_input() { # name
    local hex="$work/$1.hex"
    echo "input $1: $(megabytes "$hex") of HEX, $(wc -l <"$hex") records"
    run_ostrel "$hex" # the floor copies this output
    echo "output: $(megabytes "$work/out.c") of C"
    : >"$work/floor.t"; : >"$work/ostrel.t"; : >"$work/srec.t"
    for ((round = 0; round < rounds; round++)); do
        seconds copy_floor "$hex" >>"$work/floor.t"
        seconds run_ostrel "$hex" >>"$work/ostrel.t"
        ((round < srec_rounds)) && seconds run_srec_cat "$hex" >>"$work/srec.t"
    done
    local floor ostrel srec
    floor=$(median <"$work/floor.t")
    ostrel=$(median <"$work/ostrel.t")
    srec=$(median <"$work/srec.t")
    awk -v f="$floor" -v o="$ostrel" -v s="$srec" -v r="$rounds" -v sr="$srec_rounds" 'BEGIN {
        printf "  copy floor (cat of input and output)  median %8.3f s  (%d runs)\n", f, r
        printf "  Ostrel                                median %8.3f s  (%d runs)\n", o, r
        printf "  srec_cat -C-Array                     median %8.3f s  (%d runs)\n", s, sr
        printf "  Ostrel / floor     %6.2f   (target: at most 1.3)\n", o / f
        printf "  srec_cat / Ostrel  %6.1f   (target: at least 10)\n", s / o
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
    echo "  difference   $((large_kib - small_kib)) KiB   (target: within 256 KiB; peak at most 4096 KiB)"
fi
