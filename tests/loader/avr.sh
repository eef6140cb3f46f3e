#!/usr/bin/env bash
# Loaders on an AVR under simavr, their arrays in flash, held byte for byte to the build
# machine's output of the same source (tests/loader/avr.c) for an ATmega2560, built with
# avr-gcc as C and with avr-g++ as C++, with each record; a loader that forgets
# OSTREL_RECORDS_IN_PROGMEM is told by the check's faults and ends; one whose arrays the linker
# placed past 64 KiB says so. Then the Arduino library's example sketch, built by
# arduino-builder for the Uno. Exits 77 (skipped), naming what is missing, where a tool is not
# installed.
#   avr.sh <Ostrel> <include dir> [<Arduino library folder>]
set -euo pipefail
ostrel=$(realpath "$1") include=$(realpath "$2")
library=${3:+$(realpath "$3")}
here=$(cd "$(dirname "$0")" && pwd)
boot=/usr/share/arduino/hardware/arduino/avr/bootloaders/optiboot/optiboot_atmega328.hex
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-avr.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

missing=()
for tool in avr-gcc:gcc-avr avr-g++:gcc-avr avr-size:binutils-avr simavr:simavr srec_cat:srecord \
    python3:python3; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
[ -f /usr/lib/avr/include/avr/pgmspace.h ] || missing+=(avr-libc)
[ -f "$boot" ] || missing+=(arduino-core-avr)
if [ "${#missing[@]}" -gt 0 ]; then
    echo "skipped: the AVR runs need Debian's ${missing[*]}"
    exit 77
fi

# What an AVR program printed over its UART, as simavr shows it: each line in colour, its line
# end shown as a dot, as every control character is (CR LF as two). No line printed here
# ends with a dot of its own.
uartText() { # simavr's output
    sed -n 's/^\(\x1b\[0m\)\{0,1\}\x1b\[32m\(.*[^.]\)\.*$/\2/p' "$1"
}
# Runs an AVR program under simavr; it ends asleep with interrupts off.
runAvr() { # mcu elf output
    timeout 120 simavr -m "$1" -f 16000000 "$2" >"$3.log" 2>&1 ||
        { cat "$3.log"; fail "simavr failed on $2"; }
    uartText "$3.log" >"$3"
}

cd "$work"
"$ostrel" "$boot" boot.c
python3 - <<'END'
# Extended segment and linear address records, with a start address.
def record(data, address, kind):
    fields = [len(data), address >> 8, address & 0xFF, kind] + data
    return ":" + "".join("%02X" % b for b in fields + [-sum(fields) & 0xFF]) + "\r\n"
sixteen = list(range(0xA0, 0xB0))
text = record([0x12, 0x34], 0, 2) + record(sixteen, 0x0010, 0) + record([0x00, 0x02], 0, 4)
text += "".join(record(sixteen, 0xFF00 + 16 * i, 0) for i in range(16))
text += record([0x10, 0xF1], 0, 2) + record([1, 2, 3], 0x0100, 0) + record([0x00, 0x00], 0, 4)
text += record([9], 0x0005, 0) + record([0x00, 0x01, 0x23, 0x45], 0, 5) + ":00000001FF\r\n"
open("mixed.hex", "w", newline="").write(text)
END
"$ostrel" mixed.hex mixed.c
# A 30 KiB sketch, cut in two at 16 KiB, a multiple of every page size, each piece converted.
LC_ALL=C awk 'BEGIN { srand(45); for (i = 0; i < 30720; i++) printf "%c", int(rand() * 256) }' \
    >sketch.bin
srec_cat sketch.bin -binary -o sketch.hex -intel -Output_Block_Size 16 -crlf
srec_cat sketch.hex -intel -crop 0x0000 0x4000 -o piece1.hex -intel -Output_Block_Size 16 -crlf
srec_cat sketch.hex -intel -crop 0x4000 0x8000 -o piece2.hex -intel -Output_Block_Size 16 -crlf
"$ostrel" piece1.hex piece1.c
"$ostrel" piece2.hex piece2.c

strict=(-Wall -Wextra -Werror -Wconversion -Wshadow)
avr=(-mmcu=atmega2560 -Os -I "$include" -I .)
for record in standard small; do
    defines=()
    [ "$record" = small ] && defines=(-DOSTREL_SMALL_RECORD)
    cc -std=c99 "${strict[@]}" "${defines[@]}" -I "$include" -I . "$here/avr.c" -o "host-$record"
    "./host-$record" >"host-$record.txt"
    grep -c 'fault 0$' "host-$record.txt" | grep -qx 4 || fail "an image was refused: $(cat "host-$record.txt")"
    for language in c c++; do
        compiler=avr-gcc standard=-std=gnu99
        [ "$language" = c++ ] && compiler=avr-g++ standard=-std=gnu++11
        elf=$language-$record.elf
        "$compiler" "$standard" -x "$language" "${avr[@]}" "${strict[@]}" "${defines[@]}" \
            -DOSTREL_RECORDS_IN_PROGMEM "$here/avr.c" -o "$elf"
        # The arrays are in flash; RAM keeps the buffers and the stack's.
        data=$(avr-size "$elf" | awk 'NR == 2 { print $2 }')
        [ "$data" -lt 512 ] || fail "$elf keeps $data bytes in .data"
        # The faults' sentences too, and the CRC-32's table: flash lies below 0x800000,
        # where RAM begins.
        avr-objcopy -O binary -j .data "$elf" "$elf.data"
        ! grep -q 'more than 16 data bytes' "$elf.data" || fail "$elf keeps the faults' sentences in RAM"
        symbols=$(avr-nm -C "$elf")
        grep -Eq '^00[0-7][0-9a-f]{5} [tTrR] (table\.[0-9]+|.*::table)$' <<<"$symbols" ||
            fail "$elf keeps the CRC-32's table in RAM"
        runAvr atmega2560 "$elf" "$elf.txt"
        cmp "host-$record.txt" "$elf.txt" ||
            { diff "host-$record.txt" "$elf.txt"; fail "$elf does not print the host's text"; }
    done
done
# Their CRC-32s are zlib's of srec_cat's images; sketch.hex's two pieces are piece1 and piece2.
python3 "$here/report_crc.py" host-small.txt "$boot" mixed.hex piece1.hex piece2.hex
echo "the loaders on an ATmega2560 give the build machine's output:"
cat host-small.txt

# Without OSTREL_RECORDS_IN_PROGMEM the arrays in flash are read as RAM: the check tells it, and
# the program ends. On an ATmega328P, whose images lie at flash addresses that are RAM's too:
# simavr stops a program that reads past RAM, as no device does.
avr-gcc -std=gnu99 -mmcu=atmega328p -Os -I "$include" -I . -DOSTREL_NO_SKETCH "$here/avr.c" \
    -o forgotten.elf
runAvr atmega328p forgotten.elf forgotten.txt
grep -q '^done$' forgotten.txt || fail "the loader without the macro did not end"
! grep -q 'fault 0$' forgotten.txt || fail "an image read as RAM passed the check: $(cat forgotten.txt)"
# Past 64 KiB, the images are refused at the start.
avr-gcc -std=gnu99 "${avr[@]}" -DOSTREL_RECORDS_IN_PROGMEM -DOSTREL_FILL_LOW_FLASH "$here/avr.c" \
    -o far.elf
runAvr atmega2560 far.elf far.txt
grep -qx 'the images lie past the first 64 KiB of flash' far.txt ||
    fail "images past 64 KiB were read: $(cat far.txt)"

# The Arduino library's example sketch, built by arduino-builder against Debian's Arduino core
# for the Uno, under simavr: the pages that it sends are optiboot's image, as objcopy makes it.
if [ -z "$library" ]; then
    echo "the sketch is skipped: no Arduino library was made (Debian: arduino-core-avr)"
    exit 0
fi
command -v arduino-builder >/dev/null || { echo "skipped: the sketch needs Debian's arduino-builder"; exit 77; }
mkdir libraries sketch-build
cp -r "$library" libraries/
# Debian's core needs DECIMAL_DIG, which its avr-libc lacks.
arduino-builder -hardware /usr/share/arduino/hardware -hardware /usr/share/arduino-builder \
    -tools /usr/bin -fqbn arduino:avr:uno -libraries libraries -build-path "$PWD/sketch-build" \
    -prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=17 \
    libraries/OstrelRecords/examples/SendPages/SendPages.ino >sketch-build.log 2>&1 ||
    { cat sketch-build.log; fail "the example sketch does not build"; }
sketch=sketch-build/SendPages.ino.elf
data=$(avr-size "$sketch" | awk 'NR == 2 { print $2 }')
[ "$data" -lt 512 ] || fail "the sketch keeps $data bytes in .data"
runAvr atmega328p "$sketch" sketch.txt
objcopy -I ihex -O binary --gap-fill 0xff "$boot" optiboot.bin
python3 - <<'END' || fail "the sketch's pages are not optiboot's image: $(cat sketch.txt)"
import sys
lines = open("sketch.txt").read().splitlines()
image = open("optiboot.bin", "rb").read()
sent = bytearray()
for line in lines[:-1]:
    address, data = line.split()
    if int(address, 16) != 0x7E00 + len(sent):
        sys.exit(1)
    sent += bytes.fromhex(data)
pages = len(sent) // 128
sys.exit(0 if lines[-1] == "sent %d pages" % pages and sent[:len(image)] == image and
         sent[len(image):] == b"\xff" * (len(sent) - len(image)) else 1)
END
echo "the example sketch on an Uno sends optiboot's $(tail -n 1 sketch.txt | cut -d' ' -f2) pages"
