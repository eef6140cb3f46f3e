#!/usr/bin/env bash
# A loader of ten images in one target, each named, const, and compiled once in an object of
# its own (ostrel_target_hex ... SOURCE NAME <name> CONST), built with Ninja against this
# source tree: each image's bytes are objcopy's; Ninja's explanations show that a change of the
# loader's own source compiles no image again, and a change of one HEX file converts and
# compiles that image alone; the arrays are read-only data, not .data. A NAME that is no C name
# stops configure. Given an Ostrel of the build machine, the loader is built for a Cortex-M3
# instead, converting with that Ostrel, and run under qemu-system-arm with semihosting, which
# writes its files on the build machine; the arrays are then in flash. Exits 77 (skipped),
# naming what is missing, where the Cortex-M3's tools are not installed.
#   images.sh <ostrel source dir> [<Ostrel>]
set -euo pipefail
ulimit -f $((1 << 20)) # KiB: no conversion here writes a gigabyte
source=$1 ostrel=${2:+$(realpath "$2")}
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-images.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
command -v ninja >/dev/null || fail "ninja is missing (Debian: ninja-build)"
if [ -n "$ostrel" ]; then
    missing=()
    command -v arm-none-eabi-gcc >/dev/null || missing+=(gcc-arm-none-eabi)
    [ -d /usr/lib/picolibc/arm-none-eabi ] || missing+=(picolibc-arm-none-eabi)
    command -v qemu-system-arm >/dev/null || missing+=(qemu-system-arm)
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "skipped: the Cortex-M3 build needs Debian's ${missing[*]}"
        exit 77
    fi
    target=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/cortex-m3.cmake"
        -DOSTREL_EXECUTABLE="$ostrel")
    tools=arm-none-eabi-
    run_loader() {
        timeout 300 qemu-system-arm -M mps2-an385 -nographic -monitor none -serial none \
            -semihosting-config enable=on,target=native -kernel out/loader >qemu.log 2>&1 ||
            { cat qemu.log; false; }
    }
else
    target=() tools=
    run_loader() { out/loader; }
fi

project=$work/project
mkdir -p "$project/firmware"
names=(bootloader application radio sensor display motor battery logger updater config)
# Each image of its own size, at its own address, so that no two are alike.
image() { # index
    head -c $((1000 + 700 * $1)) /dev/urandom >"$work/${names[$1]}.bin"
    objcopy -I binary -O ihex --change-addresses $((0x8000 * $1)) \
        "$work/${names[$1]}.bin" "$project/firmware/${names[$1]}.hex"
}
{
    echo 'cmake_minimum_required(VERSION 3.20)'
    echo 'project(Images LANGUAGES C)'
    echo 'add_subdirectory(${OSTREL_SOURCE_DIR} ostrel)'
    echo 'add_compile_options(-Wall -Wextra -pedantic -Werror)'
    echo 'add_executable(loader loader.c)'
    for name in "${names[@]}"; do
        echo "ostrel_target_hex(loader firmware/$name.hex SOURCE NAME $name CONST)"
    done
} >"$project/CMakeLists.txt"
{
    echo '/* Writes each image, flat from its lowest address, into <name>.got. */'
    for name in "${names[@]}"; do echo "#include \"$name.h\""; done
    cat <<'END'
#include <stdio.h>
#include <string.h>

static unsigned char flat[1 << 16];

static int writeImage(const INTEL_HEX_RECORD *records, size_t count, const char *name) {
    OSTREL_IMAGE image;
    char path[64];
    size_t size;
    FILE *out;
    if (ostrelCheckImage(records, count, &image) != OSTREL_IMAGE_OK ||
        image.highest - image.lowest >= sizeof flat)
        return 1;
    size = image.highest - image.lowest + 1;
    memset(flat, 0xFF, size);
    ostrelCopyImage(records, count, image.lowest, flat, size);
    sprintf(path, "%s.got", name);
    out = fopen(path, "wb");
    return out == NULL || fwrite(flat, 1, size, out) != size || fclose(out) != 0;
}

int main(void) {
    int failed = 0;
END
    for name in "${names[@]}"; do
        echo "    failed |= writeImage($name, ${name}Count, \"$name\");"
    done
    echo '    return failed;'
    echo '}'
} >"$project/loader.c"
for i in "${!names[@]}"; do image "$i"; done

cmake -G Ninja -S "$project" -B "$work/out" -DOSTREL_SOURCE_DIR="$source" "${target[@]}" \
    >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure failed"; }
build() { ninja -C "$work/out" -d explain loader >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the build failed"; }; }
check() {
    rm -f "$work"/*.got
    (cd "$work" && run_loader) || fail "the loader refused an image"
    for name in "${names[@]}"; do
        objcopy -I ihex -O binary "$project/firmware/$name.hex" "$work/$name.objcopy"
        cmp "$work/$name.got" "$work/$name.objcopy" || fail "$name is not objcopy's image"
    done
}
build
check
# The arrays, const, are read-only data; .data holds none of their 40 KB.
data=$(${tools}size -A "$work/out/loader" | awk '$1 == ".data" { print $2 }')
[ "${data:-0}" -lt 4096 ] || fail ".data holds $data bytes: the images are not const"
symbols=$(${tools}nm "$work/out/loader")
for name in "${names[@]}"; do
    # On the Cortex-M3, read-only data is in flash with the code (T).
    grep -Eq "[rRT] $name\$" <<<"$symbols" || fail "$name is not read-only data"
done

# What a build ran, as Ninja names each step; its explanations say why, in the log.
ran() { grep -E '^\[[0-9]+/[0-9]+\] ' "$work/build.log" || true; }
sleep 1
touch "$project/loader.c"
build
ran | grep -q 'loader\.c\.o' || { cat "$work/build.log"; fail "the loader's source was not compiled again"; }
! ran | grep -qE 'unit\.c|Converting' ||
    { cat "$work/build.log"; fail "a change of the loader's source converted or compiled an image again"; }
check

sleep 1
image 3
build
ran | grep -q 'Converting firmware/sensor\.hex' || fail "the changed image was not converted again"
ran | grep -q 'sensor\.c\.unit\.c' || fail "the changed image was not compiled again"
others=$(ran | grep -E 'unit\.c|Converting' | grep -v 'sensor\.' || true)
[ -z "$others" ] || { cat "$work/build.log"; fail "a change of one HEX file remade other images: $others"; }
check

# A NAME that is no C name stops configure and says so.
sed -i 's/NAME radio /NAME 2radio /' "$project/CMakeLists.txt"
if cmake -S "$project" -B "$work/out" >"$work/configure.log" 2>&1; then
    fail "a NAME that is no C name was taken"
fi
grep -q "NAME 2radio is no C name" "$work/configure.log" || { cat "$work/configure.log"; fail "no message for a bad NAME"; }
echo "ten images, each compiled once"
