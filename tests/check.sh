#!/usr/bin/env bash
# The whole test suite. First it makes sure that the Debian packages it needs are there:
# run as root it installs the missing ones with apt-get, run as anyone else it prints the
# apt-get line to run. Then: a Windows build with MinGW-w64, and Linux builds for aarch64 and
# s390x; the optimized build's tests, and the same tests against the Windows build under Wine
# and against the other two under qemu-user; the tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer and the fast path's portable kernel; the program's tests
# built with chunks of 64 bytes; and a fuzz run of FUZZ_SECONDS (default 60) for each fuzz
# target, that fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake binutils libgtest-dev clang libclang-rt-dev srecord time mandoc
          bsdextrautils lintian g++-mingw-w64-x86-64 wine64 g++-aarch64-linux-gnu
          g++-s390x-linux-gnu qemu-user devscripts)
if command -v dpkg >/dev/null; then
    missing=()
    for package in "${packages[@]}"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "the test suite needs these packages; install them, then run this again:"
            echo "  sudo apt-get install --no-install-recommends ${missing[*]}"
            exit 1
        fi
        echo "== installing: ${missing[*]}"
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
else
    echo "not a Debian system: the suite needs the tools of these Debian packages: ${packages[*]}"
fi

# One Wine prefix for the run, made before the tests, and one wineserver kept up so that each
# start of Ostrel.exe is quick.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
trap '"$wineserver" -k || true; rm -rf "$WINEPREFIX"' EXIT
"$wineserver" -p
"$wine" wineboot --init

echo "== Windows build, its example converted by Ostrel.exe under Wine"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DBUILD_TESTING=OFF
cmake --build build-windows -j

echo "== Linux builds for aarch64 and for s390x, which is big-endian, their examples under qemu"
for processor in aarch64 s390x; do
    cmake -S . -B "build-$processor" -DCMAKE_TOOLCHAIN_FILE="cmake/$processor-linux-gnu.cmake" \
        -DBUILD_TESTING=OFF
    cmake --build "build-$processor" -j
done

echo "== tests, and the same tests against the Windows build under Wine and the others under qemu"
cmake -S . -B build -DOSTREL_WINDOWS_EXE="$PWD/build-windows/Ostrel.exe" \
    -DOSTREL_QEMU_PROGRAMS="aarch64=$PWD/build-aarch64/Ostrel;s390x=$PWD/build-s390x/Ostrel"
cmake --build build -j
ctest --test-dir build --output-on-failure -j 4

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer, with the portable kernel"
cmake -S . -B build-sanitize -DOSTREL_SANITIZE=ON -DOSTREL_PORTABLE_KERNELS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-sanitize -j
ctest --test-dir build-sanitize --output-on-failure -j 4

echo "== the program's tests with chunks of 64 bytes, which move the source's text every record"
cmake -S . -B build-small -DOSTREL_SANITIZE=ON -DOSTREL_SMALL_CHUNKS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-small -j --target ostrel_tests ostrel_records_tests
ctest --test-dir build-small -L program -E '^Boundary[.]' --output-on-failure -j 4

echo "== fuzzing each target for ${FUZZ_SECONDS:-60} seconds"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DOSTREL_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j --target ostrel_fuzz ostrel_fuzz_small
status=0
tests/fuzz/run.sh "${FUZZ_SECONDS:-60}" >build-fuzz/fuzz.log 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
    grep -E '^(== |#[0-9]+.*DONE|Done|stat::(number_of_executed_units|new_units_added))' \
        build-fuzz/fuzz.log
    echo "fuzzing found nothing"
else
    tail -n 80 build-fuzz/fuzz.log
    echo "fuzzing found a fault: the input is in build-fuzz/findings/"
fi
exit "$status"
