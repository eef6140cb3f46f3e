#!/usr/bin/env bash
# Runs each fuzz target, ostrel_fuzz (chunks of 256 KiB) and then ostrel_fuzz_small (chunks of
# 64 bytes, so that the source's text moves within small inputs), for a number of seconds
# (default 60) on the seed corpus, and fails on any finding. Build the targets first:
#   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DOSTREL_FUZZ=ON -DBUILD_TESTING=OFF
#   cmake --build build-fuzz -j --target ostrel_fuzz ostrel_fuzz_small
# Further arguments go to libFuzzer, for example -jobs=8 -workers=8.
# Findings are kept in build-fuzz/findings/; new inputs in build-fuzz/corpus/; the logs of
# -jobs in build-fuzz/, where the fuzzers run.
set -euo pipefail
# FUZZ_BUILD names another build folder, relative to the project's top.
cd "$(dirname "$0")/../.."
sources=$PWD
build=${FUZZ_BUILD:-build-fuzz}
cd "$build" ||
    { echo "no $build: build the fuzz targets first (see the top of this script)" >&2; exit 1; }

seconds=${1:-60}
shift || true
for target in ostrel_fuzz ostrel_fuzz_small; do
    [ -x "$target" ] ||
        { echo "no $build/$target: build it first (see the top of this script)" >&2; exit 1; }
done
mkdir -p corpus findings

# The first corpus folder takes what the runs find, and the second target starts from what
# the first found; the committed seeds stay as they are. Standard output is closed: the
# reader's messages would only drown the fuzzer's report.
for target in ostrel_fuzz ostrel_fuzz_small; do
    echo "== $target"
    "./$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
        -print_final_stats=1 -artifact_prefix="findings/$target-" "$@" corpus "$sources/tests/fuzz/corpus"
done
