#!/usr/bin/env bash
# A 32-bit build on a 64-bit kernel's 32-bit system calls, which fail with EOVERFLOW where the
# build lacks 64-bit file sizes or times: a sparse source of 5 GiB of zeros is opened and
# refused as no HEX file (status 2, not "Could not open source file"), and a source and a
# destination dated after 2038 convert to the reference's bytes.
#   large_files.sh <32-bit Ostrel> <its dynamic loader> <reference Ostrel>
set -euo pipefail
program=$1 loader=$2 reference=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-large.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
run() { "$loader" --library-path "$(dirname "$loader")" "$program" "$@"; }

truncate -s 5G "$work/zeros.hex"
status=0
said=$(run "$work/zeros.hex" "$work/zeros.c") || status=$?
[ "$status" -eq 2 ] && [ "$said" = "A line did not begin with a colon" ] ||
    fail "a source of 5 GiB: status $status, \"$said\""
[ ! -e "$work/zeros.c" ] || fail "a source of 5 GiB that failed its first record made a C file"

printf ':0100000005FA\r\n:00000001FF\r\n' >"$work/late.hex"
printf 'an older C file, longer than the new one, dated after 2038 too\n%.0s' {1..20} >"$work/late.c"
touch -d 2040-01-01 "$work/late.hex" "$work/late.c"
said=$(run "$work/late.hex" "$work/late.c") || fail "a source dated 2040: \"$said\""
"$reference" "$work/late.hex" "$work/reference.c"
cmp "$work/late.c" "$work/reference.c" || fail "the C of a source dated 2040 differs"
echo "the 32-bit build opens a source of 5 GiB and converts files dated 2040"
