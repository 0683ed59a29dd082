#!/usr/bin/env bash
# The same C host job natively and under Wine: the two capture files must be byte-identical.
# Usage: compare_capture.sh <native korvane_c_host> <Windows build folder>
set -euo pipefail
native=$1
winbuild=$(readlink -f "$2")
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/native" "$work/wine"
"$native" "$work/native" >/dev/null
(cd "$winbuild/bin" && KORVANE64_NO_BOXES=1 "$here/wine_run.sh" "${WINE:-/usr/lib/wine/wine64}" \
  "$winbuild/wine-prefix" "$winbuild/bin/run_status.exe" korvane_c_host.exe "Z:$work/wine" >/dev/null)
if cmp "$work/native/capture.txt" "$work/wine/capture.txt"; then
  echo "capture files: native and Wine byte-identical ($(wc -c <"$work/native/capture.txt") bytes)"
else
  diff "$work/native/capture.txt" "$work/wine/capture.txt" | head -20
  exit 1
fi
