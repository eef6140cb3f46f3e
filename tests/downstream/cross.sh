#!/usr/bin/env bash
# The downstream project cross-built for aarch64 Linux with Ostrel's toolchain file, which
# keeps find_package in the target's root (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY): with the
# installed package, whose program runs on the build machine; with Ostrel built from source
# and run through qemu-user; with Ostrel built from source, no emulator and OSTREL_EXECUTABLE;
# and with neither, where configure must stop and say what to set. Each loader is an aarch64
# program and, run under qemu, gives back the image it holds.
#   cross.sh <ostrel build dir> <ostrel source dir> <qemu-aarch64>
set -euo pipefail
build=$1 source=$2 qemu=$3
. "$source/tests/downstream/project.sh"
new_image 5000
cmake --install "$build" --prefix "$work/prefix" >/dev/null
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/aarch64-linux-gnu.cmake")

cross_build() { # name, then configure arguments
    local name=$1 out=$work/$1
    shift
    cmake -G "Unix Makefiles" -S "$work/project" -B "$out" "${toolchain[@]}" "$@" \
        >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; fail "$name: configure failed"; }
    cmake --build "$out" -j 8 >>"$work/$name.log" 2>&1 ||
        { cat "$work/$name.log"; fail "$name: the build failed"; }
    file "$out/rebuild" | grep -q 'ARM aarch64' || fail "$name: rebuild is no aarch64 program"
    QEMU_LD_PREFIX=/usr/aarch64-linux-gnu "$qemu" "$out/rebuild" "$work/rebuilt.bin"
    cmp "$work/image.bin" "$work/rebuilt.bin"
    echo "$name: an aarch64 loader holds the image"
}

cross_build installed -DCMAKE_PREFIX_PATH="$work/prefix"
cross_build from-source-with-qemu -DOSTREL_SOURCE_DIR="$source"
cross_build from-source-with-host-ostrel -DOSTREL_SOURCE_DIR="$source" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DOSTREL_EXECUTABLE="$build/Ostrel"

if command -v Ostrel >/dev/null; then
    echo "an Ostrel is on the PATH, which a cross build would use: the refusal is not tried"
    exit 0
fi
if cmake -S "$work/project" -B "$work/no-host" "${toolchain[@]}" -DOSTREL_SOURCE_DIR="$source" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= >"$work/no-host.log" 2>&1; then
    fail "a cross build with no Ostrel to run was configured"
fi
grep -q 'OSTREL_EXECUTABLE' "$work/no-host.log" || { cat "$work/no-host.log"; fail "no advice"; }
echo "no-host: configure stops and says to set OSTREL_EXECUTABLE"
