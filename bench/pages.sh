#!/usr/bin/env bash
# Times the loader header's pages against one copy of the whole image, on an image of 8 MiB in
# three arrays (see bench/pages.c); ROUNDS (default 11) alternating rounds, medians reported.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-pages.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -std=c99 -Wall -Wextra -Werror -I include bench/pages.c -o "$work/pages"
"$work/pages" "${ROUNDS:-11}"
