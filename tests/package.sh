#!/usr/bin/env bash
# Makes the Debian package from a build directory, checks what it installs and, where lintian
# is installed, that lintian finds no error in it; its warnings are listed.
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/ostrel_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/Ostrel ./usr/share/man/man1/Ostrel.1.gz \
    ./usr/share/doc/ostrel/copyright ./usr/share/doc/ostrel/changelog.gz \
    ./usr/lib/cmake/Ostrel/OstrelConfig.cmake; do
    grep -q " $path\$" <<<"$contents" || { echo "the package lacks $path" >&2; exit 1; }
done
dpkg-deb -f "$deb" Package Version Maintainer Depends

if command -v lintian >/dev/null; then
    report=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
    [ -z "$report" ] || echo "$report"
    if grep -q '^E:' <<<"$report"; then
        echo "lintian finds errors in $(basename "$deb")" >&2
        exit 1
    fi
    echo "lintian: no errors, $(grep -c '^W:' <<<"$report" || true) warnings"
else
    echo "lintian is not installed: the package is not checked by it"
fi
