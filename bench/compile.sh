#!/usr/bin/env bash
# What compiling an image costs: gcc's and clang's time and peak memory (-O2 -c) for Ostrel's
# C of images of 64 KiB, 1, 4 and 16 MiB, and for `xxd -i` of the same bytes beside them. The
# compilations of one round run one after another, every kind once, for ROUNDS rounds (3);
# each figure is the median of its rounds. Prints a Markdown table.
#
#   bench/compile.sh        needs gcc, clang, xxd, objcopy and /usr/bin/time; about 10 minutes
#   SIZES="64 1024" bench/compile.sh    the sizes to measure, in KiB
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in gcc clang xxd objcopy /usr/bin/time; do
    command -v "$tool" >/dev/null || {
        echo "missing: $tool (Debian: gcc, clang, xxd, binutils, time)" >&2
        exit 1
    }
done
. bench/common.sh
rounds=${ROUNDS:-3}
sizes=${SIZES:-64 1024 4096 16384}
compilers=(gcc clang)
forms=(ostrel xxd)

# Each image as the loader compiles it: Ostrel's array after the header it needs, and the
# flat bytes as xxd writes them.
for kib in $sizes; do
    make_input "image$kib" $((kib * 1024))
    "$ostrel" "$work/image$kib.hex" "$work/image$kib.c"
    printf '#include <ostrel/intel_hex_record.h>\n#include "image%s.c"\n' "$kib" \
        >"$work/ostrel$kib.c"
    objcopy -I ihex -O binary "$work/image$kib.hex" "$work/image$kib.bin"
    (cd "$work" && xxd -i "image$kib.bin" >"xxd$kib.c")
done

# compile COMPILER FORM KIB: "seconds KiB" of one compilation, to an object of its own.
compile() {
    /usr/bin/time -f '%e %M' -o "$work/time" \
        "$1" -O2 -I include -c "$work/$2$3.c" -o "$work/$2$3.$1.o"
    cat "$work/time"
}

for round in $(seq "$rounds"); do
    for kib in $sizes; do
        for compiler in "${compilers[@]}"; do
            for form in "${forms[@]}"; do
                echo "$kib $compiler $form $(compile "$compiler" "$form" "$kib")"
            done
        done
    done >>"$work/results"
    echo "round $round of $rounds done" >&2
done

# median KIB COMPILER FORM FIELD: the median of the rounds' figures (field 4 seconds, 5 KiB).
median() {
    awk -v k="$1" -v c="$2" -v f="$3" -v field="$4" \
        '$1 == k && $2 == c && $3 == f { print $field }' "$work/results" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
size_name() { if [ "$1" -lt 1024 ]; then echo "$1 KiB"; else echo "$(($1 / 1024)) MiB"; fi; }

echo "| image | compiler | Ostrel's C: time | memory | xxd -i: time | memory |"
echo "|---|---|---|---|---|---|"
for kib in $sizes; do
    for compiler in "${compilers[@]}"; do
        row="| $(size_name "$kib") | $compiler"
        for form in "${forms[@]}"; do
            row+=" | $(median "$kib" "$compiler" "$form" 4) s"
            row+=" | $(($(median "$kib" "$compiler" "$form" 5 | cut -d. -f1) / 1024)) MiB"
        done
        echo "$row |"
    done
done
echo
echo "$rounds rounds; $(gcc --version | head -n 1); $(clang --version | head -n 1);" \
    "$(nproc) cores"
