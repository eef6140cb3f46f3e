#!/bin/sh
# Runs a Windows program under Wine, the emulator of the MinGW-w64 toolchain file:
#   wine-run.sh <wine> <program> [argument...]
# Wine makes its prefix (WINEPREFIX, else ~/.wine) at its first start, and first starts that
# meet, as conversions in a parallel build do, can fail. So the first start makes the prefix
# whole under a lock on the folder that holds it, and the others wait for it; once it is made,
# no start takes the lock. Without flock(1) Wine is run as it is.
wine=$1
shift
# Any start may set up Wine's session or update the prefix, and with them run the menu builder,
# which fills the desktop's menus in HOME: a build has no business with them. An override of
# the user's own for it stands.
case ${WINEDLLOVERRIDES-} in
*winemenubuilder*) ;;
'') WINEDLLOVERRIDES=winemenubuilder.exe=d ;;
*) WINEDLLOVERRIDES="winemenubuilder.exe=d;$WINEDLLOVERRIDES" ;;
esac
export WINEDLLOVERRIDES
prefix=${WINEPREFIX:-$HOME/.wine}
if [ ! -f "$prefix/system.reg" ] && command -v flock >/dev/null 2>&1; then
    holder=$(dirname "$prefix")
    mkdir -p "$holder"
    # wineserver -w waits until the server has saved the registry, which marks the prefix made.
    flock "$holder" sh -c '
        [ -f "$1/system.reg" ] && exit 0
        server=$(dirname "$2")/wineserver
        [ -x "$server" ] || server=wineserver
        "$2" wineboot --init && "$server" -w
    ' sh "$prefix" "$wine" >/dev/null 2>&1
fi
exec "$wine" "$@"
