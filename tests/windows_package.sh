#!/usr/bin/env bash
# Makes the Windows ZIP from a MinGW-w64 build directory, checks what it holds and that its
# program needs no DLL beside it, then converts the example with the unpacked Ostrel.exe
# under Wine and compares the bytes with the native build's.
#   windows_package.sh <windows build dir> <source dir> <native Ostrel> <wine>
set -euo pipefail
build=$1 source=$2 native=$3 wine=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

(cd "$build" && cpack -G ZIP -B "$work" >/dev/null)
zip=$(ls "$work"/ostrel-*.zip)
(cd "$work" && cmake -E tar xf "$zip")
top=$(basename "$zip" .zip)
for file in Ostrel.exe Ostrel.txt README.md LICENSE.txt CHANGELOG.md cmake/OstrelConfig.cmake \
    include/ostrel/intel_hex_record.h; do
    [ -f "$work/$top/$file" ] || fail "the ZIP lacks $file"
done
# Its documents are Windows text: every line ends in CR LF.
for file in Ostrel.txt README.md LICENSE.txt CHANGELOG.md; do
    if grep -q $'[^\r]$' "$work/$top/$file" || grep -q '^$' "$work/$top/$file"; then
        fail "$file in the ZIP has a line that does not end in CR LF"
    fi
done

# Only DLLs that every Windows has.
dlls=$(x86_64-w64-mingw32-objdump -p "$work/$top/Ostrel.exe" | sed -n 's/.*DLL Name: //p')
for dll in $dlls; do
    case "${dll,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) fail "Ostrel.exe needs $dll" ;;
    esac
done

sh "$source/cmake/wine-run.sh" "$wine" "$work/$top/Ostrel.exe" "$source/examples/blink.hex" \
    "$work/windows.c"
"$native" "$source/examples/blink.hex" "$work/native.c"
cmp "$work/windows.c" "$work/native.c"
echo "$(basename "$zip"): $(cd "$work/$top" && find . -type f | sort | tr '\n' ' ')"
