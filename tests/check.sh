#!/usr/bin/env bash
# The test suite, in stages; with no stage named it runs them all, in this order: quick,
# cross, package, sanitize, fuzz. What each runs, and how long it takes, is in CONTRIBUTING.md
# (Tests). For example: tests/check.sh quick sanitize. Every build tree is under build-check/.
# It first makes sure that the Debian packages it needs are there: run as root it installs the
# missing ones with apt-get, run as anyone else it prints the apt-get line to run.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(quick cross package sanitize fuzz)
stages=("$@")
[ "${#stages[@]}" -gt 0 ] || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
    [[ " ${all_stages[*]} " == *" $stage "* ]] ||
        { echo "no stage '$stage': the stages are ${all_stages[*]}" >&2; exit 2; }
done
runs() { [[ " ${stages[*]} " == *" $1 "* ]]; }
# Each stage says when it is done, and how long it took.
stage_done() { echo "== $1 passed in $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }

packages=(build-essential cmake ninja-build binutils libgtest-dev clang libclang-rt-dev srecord
          time mandoc bsdextrautils lintian g++-mingw-w64-x86-64 wine64 g++-aarch64-linux-gnu
          g++-s390x-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu g++-riscv64-linux-gnu
          qemu-user devscripts libfuse3-dev fuse3 pkg-config python3-intelhex arduino-core-avr
          xfsprogs btrfs-progs gcc-arm-none-eabi picolibc-arm-none-eabi qemu-system-arm gcc-avr
          avr-libc binutils-avr simavr libsimavr-dev avrdude arduino-builder valgrind xxd)
if command -v dpkg >/dev/null; then
    missing=()
    for package in "${packages[@]}"; do
        # Removed but not purged, a package is still known to dpkg -s: only this status is
        # an installed one.
        [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" = "install ok installed" ] ||
            missing+=("$package")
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

jobs=$(nproc 2>/dev/null || echo 2)
trees=build-check
mkdir -p "$trees"
stage_start=$SECONDS
# Runs a command with its output in a log, shown only if it fails: for the chatter of builds
# and of Wine.
quietly() { # log command...
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log"; echo "failed: $*" >&2; return 1; }
}
tests() { # build tree, then ctest's own options
    local tree=$1
    shift
    ctest --test-dir "$tree" --output-on-failure -j "$jobs" "$@"
}

# The processors of the Linux cross builds, each with its toolchain file, and those of the
# portable program.
cross_processors=(aarch64 s390x armhf i686 riscv64)
portable_processors=(x86_64 aarch64 armhf)
toolchain_of() { # processor
    case $1 in
    armhf) echo cmake/arm-linux-gnueabihf.cmake ;;
    *) echo "cmake/$1-linux-gnu.cmake" ;;
    esac
}
# Items <processor>=<folder><suffix> of the trees that the cross stage has built.
built_items() { # prefix suffix processor...
    local prefix=$1 suffix=$2 items=()
    shift 2
    for processor in "$@"; do
        [ -x "$trees/$prefix$processor/Ostrel" ] && items+=("$processor=$PWD/$trees/$prefix$processor$suffix")
    done
    (IFS=';'; echo "${items[*]}")
}

# The native build: with the other systems' programs when the cross stage has built them.
native() {
    local options=()
    if [ -x "$trees/windows/Ostrel.exe" ]; then
        options+=(-DOSTREL_WINDOWS_EXE="$PWD/$trees/windows/Ostrel.exe")
    fi
    options+=(-DOSTREL_QEMU_PROGRAMS="$(built_items "" /Ostrel "${cross_processors[@]}")")
    options+=(-DOSTREL_PORTABLE_BUILDS="$(built_items portable- "" "${portable_processors[@]}")")
    if [ -x "$trees/i686/Ostrel" ]; then
        options+=(-DOSTREL_I686_PROGRAM="$PWD/$trees/i686/Ostrel")
    fi
    quietly "$trees/native-configure.log" cmake -S . -B "$trees/native" "${options[@]}"
    quietly "$trees/native-build.log" cmake --build "$trees/native" -j "$jobs"
}

# One Wine prefix for everything of the run that starts Wine, the Windows builds among them,
# made before any of it, in a temporary folder that goes at the end: nothing in HOME. One
# wineserver is kept up so that each start of Ostrel.exe is quick. What Wine says of itself
# goes to a log.
wine_up() {
    wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
    wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-wine.XXXXXX")
    # Nor does the suite fill the desktop's menus in HOME, as Wine's menu builder would.
    export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
    trap wine_down EXIT
    quietly "$trees/wineboot.log" "$wine" wineboot --init
    # The registry is saved, and the prefix whole, when the first server ends. The kept
    # server's first start then starts Wine's services, which hold the standard output they
    # inherit while the server is up: that start's is the log's, not a build step's pipe.
    "$wineserver" -w
    "$wineserver" -p
    quietly "$trees/wineboot.log" "$wine" wineboot
}

# Debian's Wine keeps its server's socket in a folder of its own in TMPDIR, which the prefix
# names in its file wineserver, and leaves it there when the server ends: it goes with the prefix.
wine_down() {
    local server
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    server=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
    case $server in
    wine-??????) rm -rf "${TMPDIR:-/tmp}/$server" ;;
    esac
    rm -rf "$WINEPREFIX"
}

# The cross stage runs Ostrel.exe, and the package stage builds it, converting through Wine.
if runs cross || runs package; then
    wine_up
fi

if runs quick; then
    echo "== quick: the optimized build and the tests of the program"
    native
    tests "$trees/native" -LE 'emulated|package'
    stage_done quick
fi

if runs cross; then
    echo "== cross: Windows (with Ninja), aarch64, s390x, armhf, i686 and riscv64, and the tests against each"
    quietly "$trees/windows-configure.log" cmake -G Ninja -S . -B "$trees/windows" \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF
    quietly "$trees/windows-build.log" cmake --build "$trees/windows" -j "$jobs"
    for processor in "${cross_processors[@]}"; do
        quietly "$trees/$processor-configure.log" cmake -S . -B "$trees/$processor" \
            -DCMAKE_TOOLCHAIN_FILE="$(toolchain_of "$processor")" -DBUILD_TESTING=OFF
        quietly "$trees/$processor-build.log" cmake --build "$trees/$processor" -j "$jobs"
    done
    # The portable program, linked statically.
    for processor in "${portable_processors[@]}"; do
        toolchain=()
        [ "$processor" = x86_64 ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$(toolchain_of "$processor")")
        quietly "$trees/portable-$processor-configure.log" cmake -S . -B "$trees/portable-$processor" \
            "${toolchain[@]}" -DOSTREL_STATIC=ON -DBUILD_TESTING=OFF -DOSTREL_EXAMPLES=OFF
        quietly "$trees/portable-$processor-build.log" cmake --build "$trees/portable-$processor" \
            -j "$jobs"
    done
    native
    tests "$trees/native" -L emulated -LE package
    stage_done cross
fi

if runs package; then
    echo "== package: the packages, reproducible builds and users' projects"
    [ -d "$trees/native" ] || native
    tests "$trees/native" -L package
    stage_done package
fi

if runs sanitize; then
    echo "== sanitize: AddressSanitizer and UndefinedBehaviorSanitizer, the portable kernel"
    quietly "$trees/sanitize-configure.log" cmake -S . -B "$trees/sanitize" -DOSTREL_SANITIZE=ON \
        -DOSTREL_PORTABLE_KERNELS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    quietly "$trees/sanitize-build.log" cmake --build "$trees/sanitize" -j "$jobs"
    tests "$trees/sanitize" -LE 'emulated|package'
    stage_done sanitize
fi

if runs fuzz; then
    echo "== fuzz: each target for ${FUZZ_SECONDS:-60} seconds"
    quietly "$trees/fuzz-configure.log" cmake -S . -B "$trees/fuzz" -DCMAKE_CXX_COMPILER=clang++ \
        -DOSTREL_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    quietly "$trees/fuzz-build.log" cmake --build "$trees/fuzz" -j "$jobs" \
        --target ostrel_fuzz ostrel_fuzz_small
    status=0
    FUZZ_BUILD="$trees/fuzz" tests/fuzz/run.sh "${FUZZ_SECONDS:-60}" >"$trees/fuzz/fuzz.log" 2>&1 ||
        status=$?
    if [ "$status" -eq 0 ]; then
        grep -E '^(== |#[0-9]+.*DONE|Done|stat::(number_of_executed_units|new_units_added))' \
            "$trees/fuzz/fuzz.log"
        echo "fuzzing found nothing"
        stage_done fuzz
    else
        tail -n 80 "$trees/fuzz/fuzz.log"
        echo "fuzzing found a fault: the input is in $trees/fuzz/findings/"
        exit "$status"
    fi
fi
