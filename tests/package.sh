#!/usr/bin/env bash
# Makes the Debian package from a build directory and checks what it installs, and what a plain
# install holds; where they are installed, that lintian (-EvIL +pedantic) finds no error and no warning in it, listing the
# other tags, and that hardening-check finds the program hardened.
#   package.sh <build dir> <hardening-check options>
set -euo pipefail
build=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/ostrel_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/Ostrel ./usr/share/man/man1/Ostrel.1.gz \
    ./usr/share/doc/ostrel/copyright ./usr/share/doc/ostrel/changelog.gz \
    ./usr/share/doc/ostrel/changelog.Debian.gz ./usr/lib/cmake/Ostrel/OstrelConfig.cmake \
    ./usr/include/ostrel/intel_hex_record.h ./usr/share/pkgconfig/ostrel-records.pc; do
    grep -q " $path\$" <<<"$contents" || { echo "the package lacks $path" >&2; exit 1; }
done
if grep -q '/LICENSE$' <<<"$contents"; then
    echo "the package holds LICENSE besides its copyright file" >&2
    exit 1
fi
dpkg-deb -f "$deb" Package Version Maintainer Depends

# A plain install holds the program, the manual, the licence, the changelog, the CMake
# package and the loader's header, and nothing that only the Debian package wants.
cmake --install "$build" --prefix "$work/plain" >/dev/null
for path in bin/Ostrel share/man/man1/Ostrel.1.gz share/doc/ostrel/LICENSE \
    share/doc/ostrel/changelog.gz lib*/cmake/Ostrel/OstrelConfig.cmake \
    include/ostrel/intel_hex_record.h share/pkgconfig/ostrel-records.pc; do
    # shellcheck disable=SC2086
    [ -e "$(echo "$work/plain/"$path)" ] || { echo "a plain install lacks $path" >&2; exit 1; }
done
for path in share/lintian share/doc/ostrel/copyright share/doc/ostrel/changelog.Debian.gz; do
    [ ! -e "$work/plain/$path" ] || { echo "a plain install holds $path" >&2; exit 1; }
done
echo "a plain install: the program, the manual, LICENSE, the changelog, the CMake package, the header"

if command -v lintian >/dev/null; then
    # lintian leaves a database of the ELF files it read in TMPDIR: it goes with the work folder.
    report=$(TMPDIR=$work lintian -EvIL +pedantic --tag-display-limit 0 "$deb" 2>/dev/null || true)
    grep -E '^[A-Z]: ' <<<"$report" || true
    if grep -qE '^(E|W): ' <<<"$report"; then
        echo "lintian finds errors or warnings in $(basename "$deb")" >&2
        exit 1
    fi
    echo "lintian -EvIL +pedantic: no errors, no warnings"
else
    echo "lintian is not installed: the package is not checked by it"
fi

# The options leave out control flow protection: it is asked for, but a program has it only
# when every object linked in has it, and Debian 12's C start files do not; hardening-check
# says "no" for /bin/ls too.
if command -v hardening-check >/dev/null; then
    dpkg-deb -x "$deb" "$work/root"
    hardening-check "$@" "$work/root/usr/bin/Ostrel"
else
    echo "hardening-check is not installed (Debian: devscripts): the program is not checked"
fi
