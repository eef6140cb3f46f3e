#!/usr/bin/env bash
# Builds the downstream project against Ostrel with make -j and checks the images its
# programs compiled in, that a failed conversion leaves nothing behind and names its HEX file,
# and that touching or changing the HEX file regenerates the C file and the programs. Built
# from source, Ostrel must be optimized though the project asks for no build type, and the
# project's install must hold its own programs and nothing of Ostrel's.
#   run.sh installed    <ostrel build dir> <ostrel source dir>
#   run.sh subdirectory <ostrel build dir> <ostrel source dir>
#   run.sh fetched      <ostrel build dir> <ostrel source dir>
# fetched takes Ostrel with FetchContent from a clone of the source's repository, pinned to its
# last commit, and exits with 77 (skipped) where the source is no git checkout.
set -euo pipefail
mode=$1 build=$2 source=$3
. "$source/tests/downstream/project.sh"
check_images() {
    for program in rebuild rebuild_too rebuild_gen; do
        "$work/out/$program" "$work/rebuilt.bin"
        cmp "$work/image.bin" "$work/rebuilt.bin"
    done
    "$work/out/versions" || fail "versions did not find its two images"
    "$work/out/flash" "$work/flat.bin" || fail "flash refused its image"
    cmp "$work/image.bin" "$work/flat.bin"
    "$work/out/flash_apart" "$work/flat.bin" || fail "flash_apart refused its image"
    cmp "$work/image.bin" "$work/flat.bin"
}
build() { cmake --build "$work/out" -j 8 "$@" >"$work/build.log" 2>&1; }

if [ "$mode" = installed ]; then
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    configure=(-DCMAKE_PREFIX_PATH="$work/prefix")
    # A 32-bit build takes the package; a request for another minor version does not.
    cat >"$work/suits.cmake" <<'END'
cmake_minimum_required(VERSION 3.20)
string(REPLACE "." ";" parts "${PACKAGE_FIND_VERSION}")
list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
include("${VERSION_FILE}")
if(PACKAGE_VERSION_COMPATIBLE AND NOT PACKAGE_VERSION_UNSUITABLE)
  message("suits")
endif()
END
    suits() { # requested version, pointer size
        cmake -DPACKAGE_FIND_VERSION="$1" -DCMAKE_SIZEOF_VOID_P="$2" \
            -DVERSION_FILE="$(ls "$work"/prefix/lib*/cmake/Ostrel/OstrelConfigVersion.cmake)" \
            -P "$work/suits.cmake" 2>&1
    }
    [ "$(suits 0.3 4)" = suits ] || fail "a 32-bit build does not take the package"
    [ "$(suits 0.2 8)" != suits ] || fail "a request for 0.2 takes the package"
    # make and other builds find the header through pkg-config.
    cflags=$(PKG_CONFIG_PATH="$work/prefix/share/pkgconfig" pkg-config --cflags ostrel-records)
    "$build/Ostrel" "$source/examples/blink.hex" "$work/image.c"
    # shellcheck disable=SC2086
    cc -std=c89 -Wall -Wextra -pedantic -Werror $cflags -I "$work" \
        "$source/tests/downstream/flash.c" -o "$work/pkg-config-flash" ||
        fail "the header was not found through pkg-config ($cflags)"
    "$work/pkg-config-flash" "$work/blink.bin"
    objcopy -I ihex -O binary --gap-fill 0xff "$source/examples/blink.hex" "$work/blink.objcopy"
    cmp "$work/blink.bin" "$work/blink.objcopy"
elif [ "$mode" = fetched ]; then
    commit=$(git -C "$source" rev-parse HEAD 2>/dev/null) ||
        { echo "the source is no git checkout: nothing to fetch"; exit 77; }
    git clone --quiet --bare "$source" "$work/ostrel.git"
    configure=(-DOSTREL_GIT_REPOSITORY="$work/ostrel.git" -DOSTREL_GIT_TAG="$commit")
else
    configure=(-DOSTREL_SOURCE_DIR="$source")
    # Inside the project Ostrel runs no git: one that is run leaves a mark.
    mkdir -p "$work/bin"
    printf '#!/bin/sh\ntouch "%s/git-ran"\nexit 1\n' "$work" >"$work/bin/git"
    chmod +x "$work/bin/git"
    export PATH="$work/bin:$PATH"
fi
new_image 70000
cmake -G "Unix Makefiles" -S "$work/project" -B "$work/out" "${configure[@]}" >/dev/null
[ ! -e "$work/git-ran" ] || fail "configuring the project ran git"
build || { cat "$work/build.log"; fail "the build failed"; }
check_images
generated=$work/out/image.c
[ -f "$generated" ] || fail "no image.c"
[ -f "$work/out/gen/image.c" ] || fail "no gen/image.c"
conversions=$(grep -c 'Converting firmware/image.hex into image.c' "$work/build.log" || true)
[ "$conversions" -eq 1 ] || fail "image.c was converted $conversions times"

cmake --install "$work/out" --prefix "$work/installed" >/dev/null
[ -x "$work/installed/bin/rebuild" ] || fail "the project's install lacks its own program"
if [ "$mode" != installed ]; then
    ostrel_build=$work/out/ostrel
    [ "$mode" = subdirectory ] || ostrel_build=$work/out/_deps/ostrel-build
    others=$(cd "$work/installed" && find . -type f ! -path './bin/rebuild*' ! -path ./bin/versions \
        ! -path ./bin/flash ! -path ./bin/flash_apart)
    [ -z "$others" ] || fail "the project's install holds Ostrel's files: $others"
    grep -q -- '-O3' "$ostrel_build/CMakeFiles/ostrel_records.dir/flags.make" ||
        fail "Ostrel was built without optimization inside the project"
fi

# A failed conversion names its HEX file and leaves no file of its own.
if build --target broken; then
    fail "the broken image converted"
fi
grep -q 'firmware/broken.hex' "$work/build.log" || { cat "$work/build.log"; fail "the log does not name broken.hex"; }
leftover=$(find "$work/out" -name '*.part' -o -path '*/broken/image.c')
[ -z "$leftover" ] || fail "a failed conversion left: $leftover"

# Touched: the C file is made again.
before=$(stat -c %Y "$generated")
sleep 1
touch "$work/project/firmware/image.hex"
build
after=$(stat -c %Y "$generated")
[ "$after" -gt "$before" ] || fail "touching the HEX file did not regenerate the C file"

# Changed: the programs are rebuilt with the new image.
new_image 1000
build
check_images
echo "downstream ($mode): built with make -j, regenerated and rebuilt"
