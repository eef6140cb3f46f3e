#!/usr/bin/env bash
# The example flasher, held to avrdude on a chip under simavr (tests/flash/avr_chip.c) running
# Debian's optiboot: flashers built as a user builds one (OSTREL_FLASH_HEX, OSTREL_FLASH_CHIP)
# for blink, a 30 KiB sketch and an image with gaps and an overlap write fresh chips, avrdude
# writes others with the same HEX files, and each chip's flash is the other's and srec_cat's
# image over the bootloader's fresh chip, 0xFF where no record gives a byte; the CRC-32 that
# the flasher prints is zlib's. Then each refusal, with nothing written: an image past the
# chip's flash, a chip of another signature, no answer, lost sync, and a page that reads back
# wrong. Exits 77 (skipped), naming what is missing, where a tool is not installed.
#   flash.sh <source dir> <avr_chip, or nothing>
set -euo pipefail
source=$(realpath "$1") chip=${2:+$(realpath "$2")}
here=$(cd "$(dirname "$0")" && pwd)
boots=/usr/share/arduino/hardware/arduino/avr/bootloaders/optiboot
ulimit -f $((1 << 20)) # KiB: no conversion here writes a gigabyte

missing=()
[ -n "$chip" ] || missing+=(libsimavr-dev)
command -v avrdude >/dev/null || missing+=(avrdude)
command -v srec_cat >/dev/null || missing+=(srecord)
[ -f "$boots/optiboot_atmega328.hex" ] || missing+=(arduino-core-avr)
if [ "${#missing[@]}" -gt 0 ]; then
    echo "skipped: the flasher's test needs Debian's ${missing[*]}"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-flash.XXXXXX")
chip_pid= peer_pid=
cleanup() {
    [ -z "$chip_pid" ] || kill "$chip_pid" 2>/dev/null || true
    [ -z "$peer_pid" ] || kill "$peer_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*" >&2; exit 1; }
cd "$work"

# A flasher of an image for a chip, built as the README builds one.
flasher() { # hex file, chip, name
    cmake -S "$source" -B build -DBUILD_TESTING=OFF -DOSTREL_FLASH_HEX="$1" \
        -DOSTREL_FLASH_CHIP="$2" >build.log 2>&1 || { cat build.log; fail "configure failed"; }
    cmake --build build --target flash-stk500 -j 4 >>build.log 2>&1 ||
        { cat build.log; fail "the flasher of $1 does not build"; }
    cp build/examples/flash-stk500 "$3"
}
# A fresh chip, whose terminal is then $pty; its flash goes to the file when it ends.
start_chip() { # mcu, flash file, [stuck address, value]
    local mcu=$1 out=$2
    shift 2
    rm -f pty.txt
    "$chip" "$mcu" "$boots/optiboot_${mcu%p}.hex" "$out" "$@" >pty.txt 2>chip.log &
    chip_pid=$!
    until [ -s pty.txt ]; do
        kill -0 "$chip_pid" 2>/dev/null || { cat chip.log; fail "the chip did not start"; }
        sleep 0.1
    done
    pty=$(head -n 1 pty.txt)
}
# It ends when its client has gone; one that never came is told to end.
end_chip() {
    kill -TERM "$chip_pid" 2>/dev/null || true
    wait "$chip_pid" || { cat chip.log; fail "the chip failed"; }
    chip_pid=
}
# Runs a flasher and keeps its status, its output and its message.
# The terminal is held open half a second past the flasher's end, as a slow client's close
# comes: the chip, which has started the image by then, must not run it (random bytes).
run_flasher() { # flasher, port
    status=0
    exec 3<>"$2"
    timeout 120 "./$1" "$2" >flasher.out 2>flasher.err || status=$?
    sleep 0.5
    exec 3>&-
}
# srec_cat's image of a HEX file in the application's part of a fresh chip, below its
# bootloader, 0xFF where no record gives a byte.
expected() { # hex file, fresh flash, the bootloader's address, output
    python3 - "$@" <<'END'
import subprocess, sys
hex_file, fresh, boot, out = sys.argv[1:]
chip = bytearray(open(fresh, "rb").read())
image = subprocess.run(["srec_cat", "-multiple", hex_file, "-intel", "-crop", "0", boot,
                        "-fill", "0xFF", "0", boot, "-o", "-", "-binary"],
                       check=True, capture_output=True).stdout
assert len(image) == int(boot, 0)
chip[:len(image)] = image
open(out, "wb").write(chip)
END
}

for mcu in atmega328p atmega168; do
    start_chip "$mcu" "fresh-$mcu.bin"
    end_chip
done

# The images: blink; 30 KiB of random bytes in records of 16 from objcopy; and one whose
# records leave whole pages out, run across a page's end, and give one address twice.
cp "$source/examples/blink.hex" blink.hex
head -c 30720 /dev/urandom >sketch.bin
objcopy -I binary -O ihex sketch.bin sketch.hex
python3 - <<'END'
def record(address, data, kind=0):
    fields = [len(data), address >> 8, address & 0xFF, kind] + data
    return ":" + "".join("%02X" % b for b in fields + [-sum(fields) & 0xFF]) + "\r\n"
text = record(0x0000, list(range(16))) + record(0x0479, [0xA5] * 13)
text += record(0x0010, [1, 2, 3, 4, 5, 6, 7]) + record(0x000C, [0x77] * 9)
text += record(0x1FFB, [0x3C] * 11) + ":00000001FF\r\n"
open("gaps.hex", "w", newline="").write(text)
END

for image in blink sketch gaps; do
    flasher "$work/$image.hex" atmega328p "flash-$image"
    start_chip atmega328p "$image.flasher.bin"
    run_flasher "flash-$image" "$pty"
    end_chip
    [ "$status" = 0 ] || fail "$image: the flasher ended with $status: $(cat flasher.err)"
    start_chip atmega328p "$image.avrdude.bin"
    timeout 300 avrdude -q -q -c arduino -p m328p -P "$pty" -b 115200 \
        -U "flash:w:$image.hex:i" >avrdude.log 2>&1 || { cat avrdude.log; fail "avrdude failed"; }
    end_chip
    expected "$image.hex" fresh-atmega328p.bin 0x7E00 "$image.expected.bin"
    cmp "$image.flasher.bin" "$image.avrdude.bin" || fail "$image: the flasher's chip is not avrdude's"
    cmp "$image.flasher.bin" "$image.expected.bin" || fail "$image: the chip is not srec_cat's image"
    extent=$(sed -n 's/^image: [0-9]* bytes from \(0x[0-9A-F]*\) to \(0x[0-9A-F]*\),.*/\1 \2/p' flasher.out)
    set -- $extent
    crc=$(python3 "$here/../loader/crc_oracle.py" "$image.hex" "$1" "$(printf '0x%X' $(($2 + 1)))" 0xFF)
    grep -q "CRC-32 $crc\$" flasher.out || fail "$image: the CRC-32 is not zlib's $crc: $(cat flasher.out)"
    echo "$image: $(tail -n 1 flasher.out), as avrdude writes it"
done

# The atmega168's flasher writes an atmega168.
flasher "$work/blink.hex" atmega168 flash-blink-168
start_chip atmega168 blink-168.bin
run_flasher flash-blink-168 "$pty"
end_chip
expected blink.hex fresh-atmega168.bin 0x3E00 blink-168.expected.bin
[ "$status" = 0 ] && cmp blink-168.bin blink-168.expected.bin || fail "the atmega168 was not written"

# Each refusal: its status, its message, and a chip untouched.
refused() { # what, status, message, flash file, fresh flash file
    [ "$status" = "$2" ] || fail "$1: status $status, not $2: $(cat flasher.out flasher.err)"
    grep -q "$3" flasher.err || fail "$1: the message is $(cat flasher.err)"
    [ -z "$4" ] || cmp "$4" "$5" || fail "$1: the chip was written"
    echo "$1: $(cat flasher.err)"
}
# optiboot's own HEX file holds 20 bytes past the atmega328p's 32 KiB.
flasher "$boots/optiboot_atmega328.hex" atmega328p flash-outside
start_chip atmega328p outside.bin
run_flasher flash-outside "$pty"
end_chip
refused "past the flash" 5 "does not fit the atmega328p's flash, 0x0000 to 0x7FFF: record 32" \
    outside.bin fresh-atmega328p.bin
start_chip atmega328p signature.bin
run_flasher flash-blink-168 "$pty"
end_chip
refused "another chip" 4 "signature is 1E 95 0F, not the atmega168's 1E 94 06" signature.bin \
    fresh-atmega328p.bin
# A worn cell at 0x0021 that always reads the complement of blink's byte there.
worn=$(( 0xFF ^ $(od -An -tu1 -j 33 -N 1 blink.expected.bin) ))
start_chip atmega328p worn.bin 0x21 "$worn"
run_flasher flash-blink "$pty"
end_chip
refused "a worn cell" 6 "the page at 0x0000 reads back wrong" "" ""

# Peers on a pseudo-terminal of their own: one that never answers, and one that answers the
# first command and then with a byte that the protocol does not give.
peer() { # never | once
    rm -f peer.txt
    python3 - "$1" >peer.txt <<'END' &
import os, pty, sys, time
master, slave = pty.openpty()
print(os.ttyname(slave), flush=True)
answers = 0 if sys.argv[1] == "never" else 1
end = time.monotonic() + 120
while time.monotonic() < end:
    try:
        os.read(master, 64)
    except OSError:
        time.sleep(0.05)
        continue
    if answers > 0:
        os.write(master, b"\x14\x10" if answers == 1 else b"\x15")
        answers += 1
END
    peer_pid=$!
    until [ -s peer.txt ]; do sleep 0.1; done
    pty=$(head -n 1 peer.txt)
}
peer never
run_flasher flash-blink "$pty"
kill "$peer_pid"
wait "$peer_pid" || true
refused "no answer" 2 "no bootloader answers on $pty" "" ""
peer once
run_flasher flash-blink "$pty"
kill "$peer_pid"
wait "$peer_pid" || true
peer_pid=
refused "lost sync" 3 "stopped answering as it should" "" ""
