#!/usr/bin/env bash
# A loader on a device: tests/loader/device.c, holding an Arduino bootloader and an image of
# over 64 KiB whose type 4 records cross 64 KiB boundaries as static const arrays, built for a
# Cortex-M3 (qemu's mps2-an385 board) with picolibc and run under qemu-system-arm with
# semihosting; its output is held to the build machine's, byte for byte, and its CRC-32s to
# zlib's of srec_cat's images. Exits 77 (skipped),
# naming what is missing, where a tool is not installed.
#   device.sh <Ostrel> <include dir>
set -euo pipefail
ostrel=$(realpath "$1") include=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
boot=/usr/share/arduino/hardware/arduino/avr/bootloaders/optiboot/optiboot_atmega328.hex
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-device.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
# The Cortex-M3 and Debian's picolibc for it: its headers, its start file that sets up
# semihosting, its libraries and its linker script, given to the compiler one by one.
cpu=(-mcpu=cortex-m3 -mthumb)
picolibc=/usr/lib/picolibc/arm-none-eabi

missing=()
if command -v arm-none-eabi-gcc >/dev/null; then
    multilib=$picolibc/lib/$(arm-none-eabi-gcc "${cpu[@]}" -print-multi-directory)
    [ -f "$multilib/crt0-semihost.o" ] || missing+=(picolibc-arm-none-eabi)
else
    missing+=(gcc-arm-none-eabi)
fi
command -v qemu-system-arm >/dev/null || missing+=(qemu-system-arm)
command -v srec_cat >/dev/null || missing+=(srecord)
[ -f "$boot" ] || missing+=(arduino-core-avr)
if [ "${#missing[@]}" -gt 0 ]; then
    echo "skipped: the device run needs Debian's ${missing[*]}"
    exit 77
fi

cd "$work"
"$ostrel" "$boot" boot.c
# 70,000 bytes from offset 0xFFF9 in 13-byte records: some cross 0x10000 and 0x20000.
LC_ALL=C awk 'BEGIN { srand(40); for (i = 0; i < 70000; i++) printf "%c", int(rand() * 256) }' \
    >large.bin
srec_cat large.bin -binary -offset 0xFFF9 -o large.hex -intel -Output_Block_Size 13 -crlf
python3 - <<'END' || fail "no record of large.hex crosses 64 KiB"
import sys
lines = open("large.hex").read().split()
crossing = [l for l in lines if l[7:9] == "00" and int(l[1:3], 16) + int(l[3:7], 16) > 0x10000]
sys.exit(0 if crossing else 1)
END
"$ostrel" large.hex large.c
strict=(-std=c99 -Wall -Wextra -pedantic -Werror -Wconversion -Wsign-conversion -Wshadow)
cc "${strict[@]}" -I "$include" -I . "$here/device.c" -o host
./host >host.txt
arm-none-eabi-gcc "${cpu[@]}" -O2 "${strict[@]}" -ftls-model=local-exec \
    -isystem "$picolibc/include" -I "$include" -I . -nostdlib "$multilib/crt0-semihost.o" \
    "$here/device.c" -L "$multilib" -L "$picolibc/lib" -T picolibc.ld -Wl,--gc-sections \
    -Wl,--defsym=__flash=0,--defsym=__flash_size=0x400000,--defsym=__ram=0x20000000,--defsym=__ram_size=0x400000 \
    -Wl,--start-group -lc -lsemihost -lgcc -Wl,--end-group -o device.elf
# The arrays stay in flash: what the program keeps in RAM is far less than their 28 bytes a
# record.
data=$(arm-none-eabi-size device.elf | awk 'NR == 2 { print $2 }')
[ "$data" -lt 4096 ] || fail "the static const arrays are in RAM: $data bytes of data"
timeout 300 qemu-system-arm -M mps2-an385 -nographic -monitor none -serial none \
    -chardev file,id=semihosting,path=device.txt \
    -semihosting-config enable=on,target=native,chardev=semihosting -kernel device.elf \
    >qemu.log 2>&1 || { cat qemu.log; fail "the device run failed"; }
cmp host.txt device.txt || { diff host.txt device.txt; fail "the device's output is not the host's"; }
[ "$(grep -c 'fault 0$' host.txt)" = 2 ] || fail "an image was refused: $(cat host.txt)"
python3 "$here/report_crc.py" device.txt "$boot" large.hex
echo "the loader on a Cortex-M3 gives the build machine's output:"
cat device.txt
