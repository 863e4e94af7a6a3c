#!/usr/bin/env bash
# wine-run.sh <prefix> <program> [arguments]   runs a Windows program
# wine-run.sh <prefix> --start                 makes the prefix, starts its server
# wine-run.sh <prefix> --stop                  stops that server
#
# ctest runs every Windows program through this: in the build folder's own
# Wine prefix, without Wine's debug chatter, and without Wine's crash
# debugger (with winedbg a crashing program can end with status 0, so a
# crashed test would pass). One persistent server for the whole run spares
# each program the server's start.
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
case "${1:-}" in
  --start)
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1 || true # already running
    # Made once; no Mono or Gecko installers in a prefix without a display.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      WINEDLLOVERRIDES="mscoree,mshtml=d" wineboot -u </dev/null >/dev/null 2>&1
    fi
    # Wine's own services start with the first program and live as long as
    # the server: started here, they hold no test's output open (ctest would
    # wait for them until its timeout).
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  --stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    export WINEDLLOVERRIDES="winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
    # A program that ends badly says so, even when it printed nothing. Wine
    # passes on the low byte of its exit code: 5 is an access violation, 3
    # an abort.
    status=0
    wine "$@" || status=$?
    if [ "$status" -ne 0 ]; then
      printf 'wine-run: %s ended with status %d (0x%X)\n' "$(basename "$1")" "$status" "$status" >&2
    fi
    exit "$status"
    ;;
esac
