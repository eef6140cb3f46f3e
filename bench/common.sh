# What the benchmark scripts share; sourced from the project's top directory.

# The program to measure: OSTREL, or build/Ostrel, built when it is missing.
ostrel=${OSTREL:-build/Ostrel}
if [ ! -x "$ostrel" ]; then
    echo "building $ostrel"
    cmake -S . -B build >/dev/null && cmake --build build -j >/dev/null
fi

# Inputs and outputs live in a scratch directory that goes when the script ends.
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_input NAME BYTES: random bytes through objcopy into $work/NAME.hex: 16-byte records,
# CRLF line ends, extended address records.
make_input() {
    head -c "$2" /dev/urandom >"$work/$1.bin"
    objcopy -I binary -O ihex "$work/$1.bin" "$work/$1.hex"
    rm "$work/$1.bin"
}

# peak_kib NAME: the largest peak resident size of three runs on $work/NAME.hex, in KiB.
peak_kib() {
    for _ in 1 2 3; do
        /usr/bin/time -f %M "$ostrel" "$work/$1.hex" "$work/out.c" 2>&1 >/dev/null
    done | sort -n | tail -n 1
}
