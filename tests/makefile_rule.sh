#!/usr/bin/env bash
# The Makefile that docs/integration.md gives, taken from it as it stands: a HEX file that fails
# on a later record leaves no C file newer than itself, the next make runs Ostrel again, and
# once the file is mended the C file is made, and then left alone. Its loader of two images,
# with the page's loader.c, holds each image under its name; an edit of loader.c compiles
# neither image again, and an edit of one HEX file converts and compiles that image alone.
#   makefile_rule.sh <source dir> <Ostrel>
set -euo pipefail
ulimit -f $((1 << 20)) # KiB: no conversion here writes a gigabyte
source=$1 ostrel=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-make.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

# block MARKER: the fenced block after the page's line <!-- block: MARKER -->.
block() {
    awk -v marker="<!-- block: $1 -->" '
        $0 == marker { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$source/docs/integration.md"
}
block "file make-images/Makefile" >"$work/Makefile"
block "file make-images/loader.c" >"$work/loader.c"
grep -q '%.c: %.hex' "$work/Makefile" || fail "no Makefile rule in docs/integration.md"
grep -q 'main' "$work/loader.c" || fail "no loader.c in docs/integration.md"
cd "$work"
good=':0100000005FA\r\n:00000001FF\r\n'
printf ":0100000005FA\r\n:0100000005FA\r\n:0G\r\n" >fw.hex
run_make() { make --no-print-directory OSTREL="$ostrel" fw.c >make.log 2>&1; }

for attempt in first second; do
    if run_make; then
        fail "make succeeded on a HEX file that fails"
    fi
    grep -q "$ostrel" make.log || fail "the $attempt make did not run Ostrel"
    [ ! -e fw.c ] && [ ! -e fw.c.part ] || fail "a failed conversion left $(ls fw.c*)"
done
printf "$good" >fw.hex
run_make || { cat make.log; fail "make failed on a good HEX file"; }
grep -q 'tevraHex' fw.c || fail "fw.c is not the C array"
run_make
if grep -q "$ostrel" make.log; then
    fail "make converted an up-to-date C file again"
fi
# A C file that holds HEX text is never replaced, and nothing is left beside it.
printf 'notes\n :0100000005FA\r\n' >fw.c
cp fw.c before.c
touch fw.hex
if run_make; then
    fail "make renamed its C over a file of HEX text"
fi
grep -q 'Source and destination are the same file' make.log || fail "make did not say why"
cmp -s fw.c before.c || fail "the file of HEX text changed"
[ ! -e fw.c.part ] || fail "make left fw.c.part"
# A name that holds an apostrophe, as make takes it.
printf "$good" >"fw's.hex"
make --no-print-directory OSTREL="$ostrel" "fw's.c" >make.log 2>&1 ||
    { cat make.log; fail "make failed on a name with an apostrophe"; }
grep -q 'tevraHex' "fw's.c" || fail "fw's.c is not the C array"

# The loader of two images, each compiled once.
cp "$source/examples/boot.hex" "$source/examples/blink.hex" .
run_loader_make() {
    make --no-print-directory OSTREL="$ostrel" OSTREL_PREFIX="$source" >make.log 2>&1 ||
        { cat make.log; fail "make failed on the loader"; }
}
run_loader_make
./loader >loader.txt || fail "the loader refused an image: $(cat loader.txt)"
printf 'boot: 40 bytes from 0x7000 to 0x7027\napp: 59 bytes from 0x0000 to 0x003A\n' >expected.txt
cmp loader.txt expected.txt || fail "the loader printed $(cat loader.txt)"
# Everything made long ago, then one file edited now: make compares the times alone.
edit() { touch -d 2020-01-01 ./*; touch "$1"; run_loader_make; }
edit loader.c
grep -q -- '-o loader.o loader.c' make.log || { cat make.log; fail "loader.c was not compiled again"; }
if grep -q -e "$ostrel" -e "-o '[^']*\.image\.o'" make.log; then
    cat make.log; fail "an edit of loader.c converted or compiled an image again"
fi
edit boot.hex
grep -q "$ostrel 'boot.hex'" make.log || { cat make.log; fail "boot.hex was not converted again"; }
grep -q -- "-o 'boot.image.o' 'boot.c'" make.log || { cat make.log; fail "boot.image.o was not compiled again"; }
if grep -q -e "'blink.hex'" -e "-o 'blink.image.o'" make.log; then
    cat make.log; fail "an edit of boot.hex remade blink's image"
fi
echo "the Makefile leaves no C file after a failure and converts again, and compiles each image once"
