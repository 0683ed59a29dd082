#!/usr/bin/env bash
# The Wine prefix the Windows tests run in: made once, headless (null graphics driver), quiet.
# "start" brings up a persistent wineserver and Wine's own services with their output in a file, so
# that no test's output pipe is held open by them, and returns once they have settled; "stop" ends
# them, then checks that the tests left nothing in the prefix's temporary folder and removes it;
# "status" prints where the wineserver's socket is and which Wine processes the prefix has.
# Every Wine process of the tests has that folder as TMPDIR (Debian's wineserver keeps its socket
# folder there too), so the server is found the same way whatever TMPDIR the caller has.
# Usage: wine_prefix.sh <wine64> <prefix folder> start|stop|status
set -euo pipefail
wine=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
export TMPDIR=$WINEPREFIX-tmp
winedir=$(dirname "$(readlink -f "$(command -v "$wine")")")
server=$winedir/wineserver

# Ends the prefix's server and every Wine process of it, and waits until they are gone.
end_server() {
  "$server" -k >/dev/null 2>&1 || true
  "$server" -w >/dev/null 2>&1 || true
}

# The Wine processes of the prefix, one "pid command" line each.
prefix_processes() {
  local exe p
  for exe in $(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$winedir/*" 2>/dev/null); do
    p=${exe%/exe}
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    echo "${p#/proc/} $({ tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null)"
  done
}

# Runs a Wine command with its output in a file (Wine's services inherit it: a pipe would stay open);
# when it fails, prints the command, its exit status and what it and Wine said, and ends the script.
wine_step() {
  local log=$TMPDIR/wine_prefix.log status=0
  WINEDEBUG=fixme-all "$@" >"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "wine_prefix: '$*' ended with exit status $status:"
    cat "$log"
  fi
  rm -f "$log"
  [ "$status" -eq 0 ] || exit 1
}

if [ "${3:-start}" = status ]; then
  # The socket's folder as Debian's Wine chooses it: /run/user/UID/wine, else TMPDIR and the name kept
  # in the prefix's wineserver file.
  if [ -d "/run/user/$(id -u)" ]; then
    dir=/run/user/$(id -u)/wine
  else
    dir=$TMPDIR/$(cat "$WINEPREFIX/wineserver" 2>/dev/null)
  fi
  echo "wineserver socket: $(ls "$dir"/server-*/socket 2>/dev/null || echo "none in $dir")"
  echo "Wine processes of the prefix:"
  prefix_processes | sed 's/^/  /'
  exit 0
fi

if [ "${3:-start}" = stop ]; then
  end_server
  left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 ! -name 'wine-*' 2>/dev/null || true)
  rm -rf "$TMPDIR"
  if [ -n "$left" ]; then
    echo "the Windows tests left these behind in their temporary folder:"
    echo "$left"
    exit 1
  fi
  exit 0
fi

end_server # a server of an interrupted run
rm -rf "$TMPDIR"
mkdir -p "$WINEPREFIX" "$TMPDIR"
if [ ! -f "$WINEPREFIX/.made" ]; then
  wine_step "$server" -p
  wine_step "$wine" wineboot -i
  wine_step "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
  # A prefix's first boot goes on starting and ending services long after wineboot returns (two
  # service managers at once were seen): end it, so that every run starts the prefix the same way.
  end_server
  touch "$WINEPREFIX/.made"
fi
wine_step "$server" -p
wine_step "$wine" wineboot
# Settled: the same Wine processes for two seconds in a row (within a minute).
previous=""
steady=0
for _ in $(seq 1 120); do
  now=$(prefix_processes | sort)
  if [ "$now" = "$previous" ]; then
    steady=$((steady + 1))
    [ "$steady" -ge 4 ] && exit 0
  else
    steady=0
    previous=$now
  fi
  sleep 0.5
done
# The tests may still pass: go on, and say so in case one does not.
echo "Wine's services did not settle within a minute; its processes:"
echo "$now"
