#!/usr/bin/env bash
# Makes the Debian package from a build directory and checks what it installs.
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/ostrel_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/Ostrel ./usr/share/man/man1/Ostrel.1 ./usr/lib/cmake/Ostrel/OstrelConfig.cmake; do
    grep -q " $path\$" <<<"$contents" || { echo "the package lacks $path" >&2; exit 1; }
done
dpkg-deb -f "$deb" Package Version Depends
