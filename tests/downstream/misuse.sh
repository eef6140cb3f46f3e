#!/usr/bin/env bash
# Mistakes in a user's project stop configure with a message that names the way out: an
# OSTREL_EXECUTABLE that is missing, a folder or not executable, two HEX files of one name
# converted into one C file, and an OUTPUT that is the HEX file itself, by its path, a link or a
# hard link. And the build never renames its C over a file that holds HEX text.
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
if(SELF)
  ostrel_target_hex(app a/fw.hex OUTPUT ${SELF})
endif()
if(HEX_TEXT)
  ostrel_target_hex(app a/fw.hex OUTPUT ${CMAKE_CURRENT_SOURCE_DIR}/old.c)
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
hex=$work/project/a/fw.hex
ln -s a/fw.hex "$work/project/link.hex"
ln "$hex" "$work/project/hard.hex"
for self in "$hex" "$work/project/link.hex" "$work/project/hard.hex"; do
    refused "the OUTPUT $self is the HEX file $hex itself" -DSELF="$self"
done
cmp -s "$hex" <(printf ':00000001FF\r\n') || fail "configure changed the HEX file"

# At build time: a C file that holds HEX text is not replaced, and nothing is left beside it.
printf 'notes\n  :00000001FF\r\n' >"$work/project/old.c"
cp "$work/project/old.c" "$work/old.c"
rm -rf "$work/out"
cmake -S "$work/project" -B "$work/out" -DOSTREL_SOURCE_DIR="$source" -DHEX_TEXT=ON \
    >"$work/log" 2>&1 || { cat "$work/log"; fail "configure refused an OUTPUT of its own"; }
if cmake --build "$work/out" -j 8 >"$work/log" 2>&1; then
    fail "the build renamed its C over a file of HEX text"
fi
tr -s ' \n' ' ' <"$work/log" | grep -qF "Source and destination are the same file" ||
    { cat "$work/log"; fail "the build did not say why it stopped"; }
cmp -s "$work/project/old.c" "$work/old.c" || fail "the file of HEX text changed"
[ ! -e "$work/project/old.c.part" ] || fail "the build left old.c.part"
echo "misuse: each mistake stops configure and names the way out"
