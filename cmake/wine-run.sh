#!/bin/sh
# Runs a Windows program under Wine, the emulator of the MinGW-w64 toolchain file:
#   wine-run.sh <wine> <program> [argument...]
# Wine makes its prefix (WINEPREFIX, else ~/.wine) at its first start, and first starts that
# meet, as conversions in a parallel build do, can fail. So the first start makes the prefix
# whole under a lock on the folder that holds it, and the others wait for it; once it is made,
# no start takes the lock. Without flock(1) Wine is run as it is.
wine=$1
shift
prefix=${WINEPREFIX:-$HOME/.wine}
if [ ! -f "$prefix/system.reg" ] && command -v flock >/dev/null 2>&1; then
    holder=$(dirname "$prefix")
    mkdir -p "$holder"
    # wineserver -w waits until the server has saved the registry, which marks the prefix made.
    # A build has no business with the desktop's menus, which wineboot would fill.
    flock "$holder" sh -c '
        [ -f "$1/system.reg" ] && exit 0
        server=$(dirname "$2")/wineserver
        [ -x "$server" ] || server=wineserver
        WINEDLLOVERRIDES=winemenubuilder.exe=d "$2" wineboot --init && "$server" -w
    ' sh "$prefix" "$wine" >/dev/null 2>&1
fi
exec "$wine" "$@"
