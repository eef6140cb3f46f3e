#!/usr/bin/env bash
# A user's project under its own policies: with no cmake_minimum_required, with one of 2.8.12
# (before if() took IN_LIST) and with the oldest version that the README names, 3.20; each
# against the installed package and against the source tree, converting SOURCE and NAME
# images and the include form, and running the loader.
#   policies.sh <ostrel build dir> <ostrel source dir>
set -euo pipefail
build=$1 source=$(realpath "$2")
ulimit -f $((1 << 20)) # KiB: no conversion here writes a gigabyte
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-policies.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/project"
cp "$source/examples/boot.hex" "$source/examples/blink.hex" "$work/project/"
cat >"$work/project/loader.c" <<'END'
#include "bootImage.h"
#include <stdio.h>
#include "blink.c"

int main(void) {
    return ostrelCheckImage(bootImage, bootImageCount, 0) != 0 ||
           ostrelCheckImage(tevraHex, OSTREL_RECORD_COUNT(tevraHex), 0) != 0;
}
END
for minimum in none 2.8.12 3.20; do
    for way in installed subdirectory; do
        {
            [ "$minimum" = none ] || echo "cmake_minimum_required(VERSION $minimum)"
            echo 'project(Policies C)'
            if [ "$way" = installed ]; then
                echo 'find_package(Ostrel 0.3 REQUIRED)'
            else
                echo "add_subdirectory(\"$source\" ostrel)"
            fi
            echo 'add_executable(loader loader.c)'
            echo 'ostrel_target_hex(loader boot.hex SOURCE NAME bootImage CONST)'
            echo 'ostrel_target_hex(loader blink.hex)'
        } >"$work/project/CMakeLists.txt"
        out=$work/out-$minimum-$way
        cmake -S "$work/project" -B "$out" -DCMAKE_PREFIX_PATH="$work/prefix" \
            -DBUILD_TESTING=OFF >"$out.log" 2>&1 ||
            { cat "$out.log"; fail "$minimum, $way: configure failed"; }
        cmake --build "$out" -j 4 --target loader >>"$out.log" 2>&1 ||
            { cat "$out.log"; fail "$minimum, $way: the build failed"; }
        "$out/loader" || fail "$minimum, $way: the loader refused an image"
        echo "cmake_minimum_required $minimum, $way: the loader builds and runs"
    done
done
