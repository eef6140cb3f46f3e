#!/usr/bin/env bash
# cmake/wine-run.sh, with a stand-in for Wine that takes its time to make a prefix and says
# when two starts make one at once: eight starts together on a missing prefix make it once,
# before any program runs; a prefix already made is not made again; WINEPREFIX is kept; every
# start has Wine's menu builder turned off, unless the user's own override names it.
#   wine_run.sh <source dir>
set -euo pipefail
run=$1/cmake/wine-run.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/wine"
cat >"$work/wine/wine64" <<'END'
#!/bin/sh
prefix=${WINEPREFIX:-$HOME/.wine}
if [ "$1" = wineboot ]; then
    mkdir "$prefix.making" 2>/dev/null || { echo "made twice at once" >>"$LOG"; exit 1; }
    sleep 1
    mkdir -p "$prefix" && : >"$prefix/system.reg"
    rmdir "$prefix.making"
    echo "made $prefix with ${WINEDLLOVERRIDES-}" >>"$LOG"
    exit 0
fi
[ -f "$prefix/system.reg" ] || { echo "ran $1 without a prefix" >>"$LOG"; exit 1; }
echo "ran $1 with ${WINEDLLOVERRIDES-}" >>"$LOG"
END
printf '#!/bin/sh\nexit 0\n' >"$work/wine/wineserver"
chmod +x "$work/wine/wine64" "$work/wine/wineserver"
export LOG=$work/log
fail() { echo "wine_run: $*"; cat "$LOG"; exit 1; }
starts() { # count
    local pids=()
    for i in $(seq "$1"); do sh "$run" "$work/wine/wine64" "program$i" & pids+=($!); done
    for pid in "${pids[@]}"; do wait "$pid" || fail "a start failed"; done
}

HOME=$work/home
export HOME
mkdir "$HOME"
unset WINEPREFIX
starts 8
[ "$(grep -c '^made ' "$LOG")" -eq 1 ] || fail "eight starts did not make the prefix once"
grep -qx "made $HOME/.wine with winemenubuilder.exe=d" "$LOG" || fail "the prefix is not ~/.wine"
[ "$(grep -c '^ran program' "$LOG")" -eq 8 ] || fail "not every program ran"
! grep -q 'without a prefix\|twice' "$LOG" || fail "a program ran before the prefix was made"
[ "$(grep -c '^ran program.* with winemenubuilder.exe=d$' "$LOG")" -eq 8 ] ||
    fail "a program ran with Wine's menu builder"

: >"$LOG"
starts 3
! grep -q '^made ' "$LOG" || fail "a prefix already made was made again"

: >"$LOG"
WINEPREFIX=$work/own/prefix starts 2
grep -q "^made $work/own/prefix " "$LOG" || fail "WINEPREFIX was not the prefix made"
[ "$(grep -c '^made ' "$LOG")" -eq 1 ] || fail "WINEPREFIX was made more than once"

: >"$LOG"
WINEDLLOVERRIDES=mscoree=d starts 1
grep -qx "ran program1 with winemenubuilder.exe=d;mscoree=d" "$LOG" ||
    fail "the user's overrides were not kept beside the menu builder's"
: >"$LOG"
WINEDLLOVERRIDES=winemenubuilder.exe=n starts 1
grep -qx "ran program1 with winemenubuilder.exe=n" "$LOG" ||
    fail "the user's own override of the menu builder did not stand"
