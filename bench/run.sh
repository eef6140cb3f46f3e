#!/usr/bin/env bash
# Times Ostrel against the floor of its job and against srec_cat, and measures its peak memory
# on a small and a large input.
#
#   bench/run.sh          the large input (about 94 MB of HEX), then memory on both
#   bench/run.sh --small  the small input only (about 1 MB): a quick check that it all runs
#
# ROUNDS (default 11) sets how many alternating rounds are timed; medians are reported.
#
# The floor, bench/floor.c, reads the HEX file in 256 KiB chunks and, in turn, writes as many
# bytes as Ostrel's output holds, in 256 KiB chunks from one reused buffer, as Ostrel does:
# the same bytes moved, with no work on them; once plain, and once with the reserve of space
# that Ostrel makes on Linux where it helps. Also timed: the fast path's portable kernel, and
# on a file of 4 KiB, Ostrel and the portable program linked statically against the floor
# linked statically.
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
cc -O2 -static -o "$work/floor-static" bench/floor.c
# The fast path's portable kernel, and the portable program linked statically, built here
# unless PORTABLE and STATIC name them.
portable=${PORTABLE:-$work/portable/Ostrel}
static=${STATIC:-$work/static/Ostrel}
if [ ! -x "$portable" ]; then
    cmake -S . -B "$work/portable" -DOSTREL_PORTABLE_KERNELS=ON -DBUILD_TESTING=OFF \
        -DOSTREL_EXAMPLES=OFF -DOSTREL_INSTALL=OFF >/dev/null
    cmake --build "$work/portable" -j "$(nproc)" >/dev/null
fi
if [ ! -x "$static" ]; then
    cmake -S . -B "$work/static" -DOSTREL_STATIC=ON -DBUILD_TESTING=OFF -DOSTREL_EXAMPLES=OFF \
        -DOSTREL_INSTALL=OFF >/dev/null
    cmake --build "$work/static" -j "$(nproc)" >/dev/null
fi
make_input tiny 1400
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

# The median of the per-round ratios of two runs' wall times.
ratio() { # name, floor name
    paste -d' ' <(cut -d' ' -f1 "$work/$1.t") <(cut -d' ' -f1 "$work/$2.t") |
        awk '$2 > 0 { print $1 / $2 }' | sort -n |
        awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

time_input() { # name
    local hex="$work/$1.hex"
    "$ostrel" "$hex" "$work/out.c"
    local size
    size=$(stat -c %s "$work/out.c")
    echo "input $1: $(megabytes "$hex") of HEX, $(wc -l <"$hex") records; $(megabytes "$work/out.c") of C out"
    echo "  in $(df -T "$work" | awk 'NR == 2 { print $2 }') ($work)"
    rm -f "$work"/*.t
    for ((round = 0; round < rounds; round++)); do
        rm -f "$work/floor.c"
        run floor_new "$work/floor" "$hex" "$work/floor.c" "$size"
        rm -f "$work/floor.c"
        run floor_reserve "$work/floor" "$hex" "$work/floor.c" "$size" reserve
        rm -f "$work/out.c"
        run ostrel_new "$ostrel" "$hex" "$work/out.c"
        rm -f "$work/out.c"
        run portable_new "$portable" "$hex" "$work/out.c"
        run floor_overwritten "$work/floor" "$hex" "$work/floor.c" "$size"
        run ostrel_overwritten "$ostrel" "$hex" "$work/out.c"
        if ((round < srec_rounds)); then
            rm -f "$work/srec.c"
            run srec_cat srec_cat "$hex" -intel -o "$work/srec.c" -C-Array
        fi
    done
    printf '  %-36s %8s %8s %8s   (medians, seconds)\n' "" wall user sys
    local -A labels=([floor_new]="floor, new file" [floor_reserve]="floor with the reserve, new file"
        [ostrel_new]="Ostrel, new file" [portable_new]="Ostrel's portable kernel, new file"
        [floor_overwritten]="floor, overwritten" [ostrel_overwritten]="Ostrel, overwritten"
        [srec_cat]="srec_cat -C-Array, new file")
    for name in floor_new floor_reserve ostrel_new portable_new floor_overwritten \
        ostrel_overwritten srec_cat; do
        # shellcheck disable=SC2086
        printf '  %-36s %8s %8s %8s\n' "${labels[$name]}" $(medians "$name")
    done
    echo "  ($rounds rounds; srec_cat in $srec_rounds; ratios are the medians of each round's)"
    echo "  Ostrel / floor, new file               $(ratio ostrel_new floor_new)   (expected: 1.1 to 1.3 where Ostrel reserves nothing, as on tmpfs; about 1 or less where it does, as on ext4)"
    echo "  Ostrel / floor with the reserve        $(ratio ostrel_new floor_reserve)   (expected: 1.1 to 1.3 where Ostrel reserves too, as on ext4; less on tmpfs, where it does not)"
    echo "  portable kernel / floor, new file      $(ratio portable_new floor_new)   (expected: 1.3 to 1.5 on tmpfs)"
    echo "  Ostrel / floor, overwritten            $(ratio ostrel_overwritten floor_overwritten)"
    local srec on
    srec=$(medians srec_cat | cut -d' ' -f1)
    on=$(medians ostrel_new | cut -d' ' -f1)
    awk -v s="$srec" -v o="$on" 'BEGIN { printf "  srec_cat / Ostrel                      %.1f   (expected: 30 or more; srec_cat decodes and prints every byte)\n", s / o }'
}

# A small file, where starting the program is most of the time: Ostrel, and the portable
# program linked statically, against the floor linked statically, each run many times a round.
time_small() {
    local hex="$work/tiny.hex"
    "$ostrel" "$hex" "$work/tiny.c"
    local size
    size=$(stat -c %s "$work/tiny.c")
    repeat() { for ((i = 0; i < 200; i++)); do "$@"; done; }
    rm -f "$work"/*.t
    for ((round = 0; round < rounds; round++)); do
        run static_floor repeat "$work/floor-static" "$hex" "$work/floor.c" "$size"
        run tiny_ostrel repeat "$ostrel" "$hex" "$work/tiny.c"
        run tiny_static repeat "$static" "$hex" "$work/tiny.c"
    done
    echo "input tiny: $(stat -c %s "$hex") bytes of HEX, 200 runs a round:"
    printf '  %-36s %8s\n' "static floor (ms a run)" "$(medians static_floor | awk '{ printf "%.3f", $1 * 5 }')"
    printf '  %-36s %8s   %s\n' "Ostrel (ms a run)" "$(medians tiny_ostrel | awk '{ printf "%.3f", $1 * 5 }')" \
        "$(ratio tiny_ostrel static_floor)x the static floor (the dynamic loader's start)"
    printf '  %-36s %8s   %s\n' "Ostrel linked statically (ms a run)" "$(medians tiny_static | awk '{ printf "%.3f", $1 * 5 }')" \
        "$(ratio tiny_static static_floor)x the static floor (expected: within 1.1)"
}

if $small_only; then
    time_input small
else
    time_input large
fi
time_small
echo "peak resident memory (largest of three runs):"
small_kib=$(peak_kib small)
echo "  small input  $small_kib KiB"
if ! $small_only; then
    large_kib=$(peak_kib large)
    echo "  large input  $large_kib KiB"
    echo "  difference   $((large_kib - small_kib)) KiB   (expected: within 256 KiB, as nothing grows with the input)"
fi
