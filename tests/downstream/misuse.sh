#!/usr/bin/env bash
# Mistakes in a user's project stop configure with a message that names the way out: an
# OSTREL_EXECUTABLE that is missing, a folder or not executable, and two HEX files of one name
# converted into one C file.
#   misuse.sh <ostrel source dir>
set -euo pipefail
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-misuse.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

mkdir -p "$work/project/a" "$work/project/b"
printf ':00000001FF\r\n' >"$work/project/a/fw.hex"
printf ':00000001FF\r\n' >"$work/project/b/fw.hex"
printf 'int main(void) { return 0; }\n' >"$work/project/app.c"
cat >"$work/project/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.20)
project(Misuse LANGUAGES C)
add_subdirectory(${OSTREL_SOURCE_DIR} ostrel)
add_executable(app app.c)
ostrel_target_hex(app a/fw.hex)
if(CLASH)
  ostrel_target_hex(app b/fw.hex)
endif()
END
printf 'not a program\n' >"$work/not-executable"

refused() { # expected words, then configure's arguments
    local words=$1
    shift
    rm -rf "$work/out"
    if cmake -S "$work/project" -B "$work/out" -DOSTREL_SOURCE_DIR="$source" "$@" \
        >"$work/log" 2>&1; then
        fail "configure took $*"
    fi
    tr -s ' \n' ' ' <"$work/log" | grep -qF -- "$words" || { cat "$work/log"; fail "no '$words' for $*"; }
}
refused "OSTREL_EXECUTABLE is /no/such/Ostrel, but it does not exist" \
    -DOSTREL_EXECUTABLE=/no/such/Ostrel
refused "OSTREL_EXECUTABLE is $work, but it is a folder" -DOSTREL_EXECUTABLE="$work"
refused "OSTREL_EXECUTABLE is $work/not-executable, but it is not executable" \
    -DOSTREL_EXECUTABLE="$work/not-executable"
refused "another name with OUTPUT" -DCLASH=ON
echo "misuse: each mistake stops configure and names the way out"
