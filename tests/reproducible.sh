#!/usr/bin/env bash
# Builds the Debian package, the Arduino library's ZIP, and the Windows ZIP and its Ostrel.exe,
# twice, in two folders of
# different depths, and compares their bytes: the same sources give the same packages. Their
# date is the build's own, the time of the last commit; out of a git checkout, one is set.
#   reproducible.sh <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH
git -C "$source" log -1 >/dev/null 2>&1 || export SOURCE_DATE_EPOCH=1798156800

build() { # folder
    cmake -S "$source" -B "$1/native" -DBUILD_TESTING=OFF -DOSTREL_EXAMPLES=OFF >/dev/null
    cmake --build "$1/native" -j >/dev/null
    (cd "$1/native" && cpack -G DEB >/dev/null 2>&1)
    cmake --build "$1/native" --target arduino-library >/dev/null
    cmake -S "$source" -B "$1/windows" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
        -DBUILD_TESTING=OFF -DOSTREL_EXAMPLES=OFF >/dev/null
    cmake --build "$1/windows" -j >/dev/null
    (cd "$1/windows" && cpack -G ZIP >/dev/null 2>&1)
}
build "$work/one"
build "$work/two/deeper"

status=0
for file in native/ostrel_*.deb native/arduino/OstrelRecords-*.zip windows/ostrel-*.zip \
    windows/Ostrel.exe; do
    first=$(ls "$work/one/"$file) second=$(ls "$work/two/deeper/"$file)
    if cmp "$first" "$second"; then
        echo "the same bytes twice: $(basename "$first")"
    else
        status=1
    fi
done
exit "$status"
