#!/usr/bin/env bash
# The Wine prefix the Windows tests run in: made once, headless (null graphics driver), quiet.
# "start" brings up a persistent wineserver and Wine's own services with their output on /dev/null,
# so that no test's output pipe is held open by them; "stop" ends them.
# Usage: wine_prefix.sh <wine64> <prefix folder> start|stop
set -euo pipefail
wine=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
server=$(dirname "$(readlink -f "$(command -v "$wine")")")/wineserver
if [ "${3:-start}" = stop ]; then
  "$server" -k >/dev/null 2>&1 || true
  exit 0
fi
mkdir -p "$WINEPREFIX"
"$server" -p >/dev/null 2>&1 </dev/null || true   # already running: fine
if [ ! -f "$WINEPREFIX/.made" ]; then
  "$wine" wineboot -i >/dev/null 2>&1 </dev/null
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
  touch "$WINEPREFIX/.made"
else
  "$wine" wineboot >/dev/null 2>&1 </dev/null
fi
