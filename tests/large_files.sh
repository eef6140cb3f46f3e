#!/usr/bin/env bash
# A 32-bit build on large and late files: a sparse source of 5 GiB of zeros is opened and
# refused as no HEX file (status 2, not "Could not open source file"), and a source and a
# destination dated after 2038 convert to the reference's bytes. First under qemu-user, as
# every emulated test runs, on any kernel; then, where this kernel runs 32-bit x86 programs,
# natively, on the kernel's 32-bit system calls, which fail with EOVERFLOW where the build
# lacks 64-bit file sizes or times (qemu-user passes the host's 64-bit answers through).
#   large_files.sh <32-bit Ostrel> <its libraries' folder> <qemu-i386> <reference Ostrel>
set -euo pipefail
program=$1 libraries=$2 qemu=$3 reference=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-large.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
# Each run with a limit on the size of what it writes (in KiB): none here needs a gigabyte.
emulated() { (ulimit -f $((1 << 20)) && QEMU_LD_PREFIX="$libraries" exec "$qemu" "$program" "$@"); }
native() {
    (ulimit -f $((1 << 20)) &&
        exec "$libraries/lib/ld-linux.so.2" --library-path "$libraries/lib" "$program" "$@")
}

try() { # the way to run it
    local run=$1 status=0 said
    truncate -s 5G "$work/zeros.hex"
    said=$("$run" "$work/zeros.hex" "$work/zeros.c") || status=$?
    [ "$status" -eq 2 ] && [ "$said" = "A line did not begin with a colon" ] ||
        fail "a source of 5 GiB: status $status, \"$said\""
    [ ! -e "$work/zeros.c" ] || fail "a source of 5 GiB that failed its first record made a C file"

    printf ':0100000005FA\r\n:00000001FF\r\n' >"$work/late.hex"
    printf 'an older C file, longer than the new one, dated after 2038 too\n%.0s' {1..20} >"$work/late.c"
    touch -d 2040-01-01 "$work/late.hex" "$work/late.c"
    said=$("$run" "$work/late.hex" "$work/late.c") || fail "a source dated 2040: \"$said\""
    "$reference" "$work/late.hex" "$work/reference.c"
    cmp "$work/late.c" "$work/reference.c" || fail "the C of a source dated 2040 differs"
    rm -f "$work"/*
    echo "$run: the 32-bit build opens a source of 5 GiB and converts files dated 2040"
}

try emulated
status=0
native >/dev/null 2>&1 || status=$?
if [ "$status" -ne 126 ]; then
    try native
else
    echo "the native run is left out: this kernel runs no 32-bit x86 program"
fi
