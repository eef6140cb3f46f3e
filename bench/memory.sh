#!/usr/bin/env bash
# Shows that Ostrel's memory does not grow with its input: peak resident memory on about 1 MB
# and about 300 MB of HEX (the largest of three runs each), and the heap allocations that
# valgrind counts on 1 MB and 30 MB. Fails when the two peaks differ by more than 256 KiB.
#
#   bench/memory.sh        needs objcopy, /usr/bin/time and valgrind; about a minute
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in objcopy /usr/bin/time valgrind; do
    command -v "$tool" >/dev/null || {
        echo "missing: $tool (Debian: binutils, time, valgrind)" >&2
        exit 1
    }
done
. bench/common.sh

megabytes() { echo $(($(stat -c %s "$work/$1.hex") / 1000000)); }

make_input small $((352 * 1024))
make_input medium $((10 * 1024 * 1024))
make_input large $((100 * 1024 * 1024))
echo "inputs: small $(megabytes small) MB, medium $(megabytes medium) MB," \
    "large $(megabytes large) MB of HEX"

heap_use() { # name: valgrind's summary of heap use
    valgrind "$ostrel" "$work/$1.hex" "$work/out.c" 2>&1 | sed -n 's/.*total heap usage: //p'
}

small=$(peak_kib small)
large=$(peak_kib large)
echo "peak resident memory:"
echo "  small  $small KiB"
echo "  large  $large KiB"
echo "  difference $((large - small)) KiB (at most 256 KiB)"
echo "heap use under valgrind:"
echo "  small   $(heap_use small)"
echo "  medium  $(heap_use medium)"
difference=$((large - small))
[ "${difference#-}" -le 256 ]
