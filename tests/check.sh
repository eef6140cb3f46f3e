#!/usr/bin/env bash
# The whole test suite: the optimized build and its tests; the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer; then a bounded fuzz run of FUZZ_SECONDS
# (default 60) that fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== tests"
cmake -S . -B build
cmake --build build -j
ctest --test-dir build --output-on-failure -j 4

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DOSTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-sanitize -j
ctest --test-dir build-sanitize --output-on-failure -j 4

echo "== fuzzing for ${FUZZ_SECONDS:-60} seconds"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DOSTREL_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j --target ostrel_fuzz
status=0
tests/fuzz/run.sh "${FUZZ_SECONDS:-60}" >build-fuzz/fuzz.log 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
    grep -E '^(#[0-9]+.*DONE|Done|stat::(number_of_executed_units|new_units_added))' build-fuzz/fuzz.log
    echo "fuzzing found nothing"
else
    tail -n 80 build-fuzz/fuzz.log
    echo "fuzzing found a fault: the input is in build-fuzz/findings/"
fi
exit "$status"
