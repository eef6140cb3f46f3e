#!/usr/bin/env bash
# The README's first command on a machine without GoogleTest: configure says in one line that
# the tests are skipped, and the program and the example build and convert.
#   without_gtest.sh <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-without-gtest.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake -S "$source" -B "$work/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE >"$work/configure.log"
grep 'Tests skipped: GoogleTest not found' "$work/configure.log"
cmake --build "$work/build" -j >/dev/null
"$work/build/Ostrel" "$source/examples/blink.hex" "$work/blink.c"
"$work/build/examples/loader" blink | cmp - "$source/examples/blink.hex"
echo "built and converted without GoogleTest"
