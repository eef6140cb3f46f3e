#!/usr/bin/env bash
# Times Ostrel against another build of it and the floor on a fresh, loop-mounted ext4, and
# counts the pieces (extents) of the C file that each leaves, new and overwritten: how the
# reserve places a large file. The floor (bench/floor.c) is timed plain and with the whole
# reserve made at once, which places the file in the fewest pieces. Needs root, for the mount, and filefrag (Debian: e2fsprogs).
#
#   OLD=<another Ostrel> bench/extents.sh
#
# ROUNDS (default 11) alternating rounds, each run after sync; medians are reported.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "extents.sh mounts an ext4 image: run it as root" >&2; exit 1; }
rounds=${ROUNDS:-11}
old=${OLD:?"give the other build as OLD=<path>"}
. bench/common.sh
cc -O2 -o "$work/floor" bench/floor.c
make_input large $((32 * 1024 * 1024))
truncate -s 2G "$work/ext4.img"
mkfs.ext4 -q -F "$work/ext4.img"
mkdir "$work/ext4"
mount -o loop "$work/ext4.img" "$work/ext4"
trap 'umount "$work/ext4"; rm -rf "$work"' EXIT
hex=$work/large.hex out=$work/ext4
"$ostrel" "$hex" "$out/size.c"
size=$(stat -c %s "$out/size.c")
rm "$out/size.c"

run() { # name output command...: times a run into $work/name.t, its extents into name.x
    local name=$1 output=$2
    shift 2
    sync
    local TIMEFORMAT='%3R'
    { time "$@" >/dev/null 2>&1; } 2>>"$work/$name.t"
    sync
    filefrag "$output" | awk '{ print $2 }' >>"$work/$name.x"
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for ((round = 0; round < rounds; round++)); do
    for name in floor whole old new; do
        case $name in
        floor) command=("$work/floor" "$hex" "$out/$name.c" "$size") ;;
        whole) command=("$work/floor" "$hex" "$out/$name.c" "$size" reserve 0) ;;
        old) command=("$old" "$hex" "$out/$name.c") ;;
        new) command=("$ostrel" "$hex" "$out/$name.c") ;;
        esac
        rm -f "$out/$name.c"
        run "${name}_new" "$out/$name.c" "${command[@]}"
        run "${name}_overwritten" "$out/$name.c" "${command[@]}"
    done
done
echo "$(stat -c %s "$hex") bytes of HEX, $size of C, on ext4; medians of $rounds rounds"
printf '%-24s %10s %8s\n' "" "wall (s)" extents
for name in floor_new whole_new old_new new_new floor_overwritten whole_overwritten \
    old_overwritten new_overwritten; do
    printf '%-24s %10s %8s\n' "$name" "$(median "$work/$name.t")" "$(median "$work/$name.x")"
done
