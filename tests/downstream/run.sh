#!/usr/bin/env bash
# Builds the downstream project against Ostrel and checks the image it compiled in, then
# checks that touching or changing the HEX file regenerates the C file and the program.
#   run.sh installed    <ostrel build dir> <ostrel source dir>
#   run.sh subdirectory <ostrel build dir> <ostrel source dir>
set -euo pipefail
mode=$1 build=$2 source=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-downstream.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project/firmware"
cp "$source/tests/downstream/CMakeLists.txt" "$source/tests/roundtrip/rebuild.c" \
    "$source/tests/roundtrip/record.h" "$work/project/"
new_image() { # bytes: a random image and its HEX file
    head -c "$1" /dev/urandom >"$work/image.bin"
    objcopy -I binary -O ihex "$work/image.bin" "$work/project/firmware/image.hex"
}
check_image() {
    "$work/out/rebuild" "$work/rebuilt.bin"
    cmp "$work/image.bin" "$work/rebuilt.bin"
}

if [ "$mode" = installed ]; then
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    configure=(-DCMAKE_PREFIX_PATH="$work/prefix")
else
    configure=(-DOSTREL_SOURCE_DIR="$source")
fi
new_image 70000
cmake -S "$work/project" -B "$work/out" "${configure[@]}" >/dev/null
cmake --build "$work/out" >/dev/null
check_image
generated=$work/out/image.c
[ -f "$generated" ] || { echo "no $generated" >&2; exit 1; }

# Touched: the C file is made again.
before=$(stat -c %Y "$generated")
sleep 1
touch "$work/project/firmware/image.hex"
cmake --build "$work/out" >/dev/null
after=$(stat -c %Y "$generated")
[ "$after" -gt "$before" ] || { echo "touching the HEX file did not regenerate the C file" >&2; exit 1; }

# Changed: the program is rebuilt with the new image.
new_image 1000
cmake --build "$work/out" >/dev/null
check_image
echo "downstream ($mode): built, regenerated and rebuilt"
