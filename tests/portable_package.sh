#!/usr/bin/env bash
# Makes the portable program's .tar.gz from a build with OSTREL_STATIC and checks it: one
# folder with the program, the manual, the licence, the README and the loader's header; a program linked
# statically, position-independent where the toolchain can, that needs no library and no
# loader; and, run where it is unpacked (through the emulator for another processor), the
# reference build's bytes.
#   portable_package.sh <build dir> <source dir> <reference Ostrel> [emulator]
set -euo pipefail
build=$1 source=$2 reference=$3 emulator=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-portable.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

(cd "$build" && cpack -G TGZ -B "$work" >/dev/null)
tarball=$(ls "$work"/ostrel-*-linux-*.tar.gz)
folder=$(basename "$tarball" .tar.gz)
contents=$(tar tzf "$tarball")
for path in bin/Ostrel share/man/man1/Ostrel.1.gz share/doc/ostrel/LICENSE \
    share/doc/ostrel/README.md share/doc/ostrel/changelog.gz include/ostrel/intel_hex_record.h \
    share/pkgconfig/ostrel-records.pc; do
    grep -qx "$folder/$path" <<<"$contents" || fail "$(basename "$tarball") lacks $path"
done
tar xzf "$tarball" -C "$work"
program=$work/$folder/bin/Ostrel
# Position-independent where the toolchain links -static-pie (armhf's links only -static).
if grep -q '^OSTREL_LINKER_HAS_STATIC_PIE:INTERNAL=1' "$build/CMakeCache.txt"; then
    readelf -lW "$program" | grep -q 'Elf file type is DYN' || fail "the program is not position-independent"
else
    readelf -lW "$program" | grep -q 'Elf file type is EXEC' || fail "the program is not linked -static"
fi
! readelf -lW "$program" | grep -q INTERP || fail "the program asks for a dynamic loader"
! readelf -dW "$program" | grep -q NEEDED || fail "the program needs a shared library"

# Run from the unpacked folder, with no library path: what it writes is the reference's.
(cd "$work" && env -u QEMU_LD_PREFIX $emulator "$program" "$source/examples/blink.hex" portable.c)
"$reference" "$source/examples/blink.hex" "$work/reference.c"
cmp "$work/portable.c" "$work/reference.c" || fail "the portable program's C differs"
echo "$(basename "$tarball"): static, complete, and converts to the reference's bytes"
