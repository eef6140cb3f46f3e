#!/usr/bin/env bash
# The Makefile rule that the README gives, taken from it as it stands: a HEX file that fails
# on a later record leaves no C file newer than itself, the next make runs Ostrel again, and
# once the file is mended the C file is made, and then left alone.
#   makefile_rule.sh <source dir> <Ostrel>
set -euo pipefail
source=$1 ostrel=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-make.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

sed -n '/^```make$/,/^```$/p' "$source/README.md" | sed '1d;$d' >"$work/Makefile"
grep -q '%.c: %.hex' "$work/Makefile" || fail "no Makefile rule in the README"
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
echo "the README's Makefile rule leaves no C file after a failure and converts again"
