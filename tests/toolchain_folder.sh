#!/usr/bin/env bash
# A build folder refuses a toolchain file other than that of its first configure, naming the
# way out, rather than build for the first machine again; it configures again as it was made.
#   toolchain_folder.sh <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-toolchain.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
cmake -S "$source" -B "$work/build" -DBUILD_TESTING=OFF -DOSTREL_EXAMPLES=OFF >/dev/null
if cmake -S "$source" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/aarch64-linux-gnu.cmake" \
    >"$work/log" 2>&1; then
    fail "a folder made without a toolchain took one"
fi
tr -s ' \n' ' ' <"$work/log" | grep -qF "give each toolchain a new folder" ||
    { cat "$work/log"; fail "configure did not name the way out"; }
cmake -S "$source" -B "$work/build" >/dev/null || fail "the folder does not configure as it was made"
echo "a build folder keeps its toolchain"
