# What the downstream scripts share, sourced with $source set to Ostrel's source dir: a work
# folder that goes when the script ends, the downstream project in it with its firmware, and
# new_image, which gives it a random image.
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-downstream.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

mkdir -p "$work/project/firmware"
cp "$source/tests/downstream/CMakeLists.txt" "$source/tests/downstream/versions.c" \
    "$source/tests/downstream/flash.c" "$source/tests/downstream/flash_apart.c" \
    "$source/tests/roundtrip/rebuild.c" "$source/tests/roundtrip/record.h" "$work/project/"
printf ':00000001FF\r\n' >"$work/project/firmware/app.v1.hex"
printf ':0100000005FA\r\n:00000001FF\r\n' >"$work/project/firmware/app.v2.hex"
printf ':0G\r\n' >"$work/project/firmware/broken.hex"
new_image() { # bytes: a random image and its HEX file
    head -c "$1" /dev/urandom >"$work/image.bin"
    objcopy -I binary -O ihex "$work/image.bin" "$work/project/firmware/image.hex"
}
