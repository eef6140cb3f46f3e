#!/usr/bin/env bash
# The Arduino library's SerialUpdate, built by arduino-builder for the Mega, on an ATmega2560
# under simavr whose Serial1 is joined to an ATmega328P running Debian's optiboot
# (tests/flash/avr_chip.c, both chips in step): the 328P's flash is then blink's image, as
# srec_cat makes it, over the fresh chip, and the CRC-32 that the sketch prints is zlib's.
# Exits 77 (skipped), naming what is missing, where a tool is not installed.
#   update.sh <avr_chip, or nothing> <Arduino library folder, or nothing>
set -euo pipefail
chip=${1:+$(realpath "$1")} library=${2:+$(realpath "$2")}
here=$(cd "$(dirname "$0")" && pwd)
boot=/usr/share/arduino/hardware/arduino/avr/bootloaders/optiboot/optiboot_atmega328.hex
ulimit -f $((1 << 20)) # KiB
missing=()
[ -n "$chip" ] || missing+=(libsimavr-dev)
[ -n "$library" ] && [ -f "$boot" ] || missing+=(arduino-core-avr)
command -v arduino-builder >/dev/null || missing+=(arduino-builder)
command -v srec_cat >/dev/null || missing+=(srecord)
if [ "${#missing[@]}" -gt 0 ]; then
    echo "skipped: the updater's test needs Debian's ${missing[*]}"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-update.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
cd "$work"

mkdir libraries sketch-build
cp -r "$library" libraries/
# Debian's core needs DECIMAL_DIG, which its avr-libc lacks.
arduino-builder -hardware /usr/share/arduino/hardware -hardware /usr/share/arduino-builder \
    -tools /usr/bin -fqbn arduino:avr:mega:cpu=atmega2560 -libraries libraries \
    -build-path "$PWD/sketch-build" -prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=17 \
    libraries/OstrelRecords/examples/SerialUpdate/SerialUpdate.ino >build.log 2>&1 ||
    { cat build.log; fail "SerialUpdate does not build"; }
! grep -qi 'invalid library' build.log || { cat build.log; fail "the library is taken for invalid"; }
# The updater's protocol is the host flasher's, one text.
cmp libraries/OstrelRecords/examples/SerialUpdate/stk500.h "$here/../../examples/flash-stk500/stk500.h"

timeout 300 "$chip" pair sketch-build/SerialUpdate.ino.hex atmega328p "$boot" target.bin \
    >sketch.crlf 2>chip.log || { cat sketch.crlf chip.log; fail "the update failed"; }
tr -d '\r' <sketch.crlf >sketch.txt # Serial.println ends its lines with CR LF
cat sketch.txt
grep -qx 'result 0; pages written and read back: 1' sketch.txt || fail "the sketch did not write blink"
# Blink below the bootloader, the bootloader above it, 0xFF where neither gives a byte.
srec_cat "$here/../../examples/blink.hex" -intel -crop 0 0x7E00 -fill 0xFF 0 0x7E00 \
    -multiple "$boot" -intel -crop 0x7E00 0x8000 -fill 0xFF 0x7E00 0x8000 \
    -o expected.bin -binary 2>/dev/null
cmp target.bin expected.bin || fail "the 328P's flash is not blink's image"
crc=$(python3 "$here/../loader/crc_oracle.py" "$here/../../examples/blink.hex" 0x0000 0x003B 0xFF)
grep -q "CRC-32 $crc\$" sketch.txt || fail "the CRC-32 is not zlib's $crc"
echo "SerialUpdate on a Mega wrote blink into an Uno's chip through optiboot"
