#!/usr/bin/env bash
# Runs the fuzz target for a number of seconds (default 60) on the seed corpus and fails on
# any finding. Build the target first:
#   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DOSTREL_FUZZ=ON -DBUILD_TESTING=OFF
#   cmake --build build-fuzz -j --target ostrel_fuzz
# Further arguments go to libFuzzer, for example -jobs=8 -workers=8.
# Findings are kept in build-fuzz/findings/; new inputs in build-fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
shift || true
fuzzer=build-fuzz/ostrel_fuzz
[ -x "$fuzzer" ] || { echo "no $fuzzer: build it first (see the top of this script)" >&2; exit 1; }
mkdir -p build-fuzz/corpus build-fuzz/findings

# The first corpus folder takes what the run finds; the committed seeds stay as they are.
# Standard output is closed: the reader's messages would only drown the fuzzer's report.
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ "$@" \
    build-fuzz/corpus tests/fuzz/corpus
