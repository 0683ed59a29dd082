#!/usr/bin/env bash
# Runs one Windows test program under Wine in the tests' prefix, through run_status.exe, and when it
# fails says why: the program's whole exit status (printed by run_status.exe), Wine's own error lines
# (its fixme lines stay quiet), and the state of the prefix's wineserver and processes.
# Usage: wine_run.sh <wine64> <prefix> <run_status.exe> PROGRAM [ARGUMENTS...]
set -u
wine=$1 prefix=$2 launcher=$3
shift 3
# As wine_prefix.sh has them: the same TMPDIR finds the same wineserver. Without a display the
# explorer.exe a window needs says "no driver could be loaded" on every run: those lines are no fault.
export WINEPREFIX=$prefix TMPDIR=$prefix-tmp WINEDEBUG=fixme-all DISPLAY=
"$wine" "$launcher" "$@"
rc=$?
[ "$rc" -eq 0 ] && exit 0
{
  echo "wine_run: $(basename "$1") failed under Wine: Unix exit status $rc"
  "$(dirname "$0")/wine_prefix.sh" "$wine" "$prefix" status
} >&2
exit "$rc"
