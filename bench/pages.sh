#!/usr/bin/env bash
# Times the loader header's pages against one copy of the whole image, on an image of 8 MiB in
# five arrays (see bench/pages.c); ROUNDS (default 11) alternating rounds, medians reported.
# The arrays of few runs, and the shuffled 64 KiB blocks, with the 8 runs that the pages follow
# by default, the blocks once only (about two minutes a round); then the shuffled blocks and
# the shuffled records where the loader gives the pages room for all their runs
# (OSTREL_PAGE_RUNS), as a host loader may. The first three arrays' CRC-32, from the records
# and from the copy, against one copy too.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-pages.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -std=c99 -Wall -Wextra -Werror -I include bench/pages.c -o "$work/pages"
cc -O2 -std=c99 -Wall -Wextra -Werror -DOSTREL_PAGE_RUNS=600000 -I include bench/pages.c \
    -o "$work/pages-room"
"$work/pages" "${ROUNDS:-11}" 0 1 2
"$work/pages" 1 3
"$work/pages-room" "${ROUNDS:-11}" 3 4
