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
# How often the stream thread reads the board's status while it waits depends on timing alone: a
# status read group (0xb7 and the reads after it) that repeats the one just before counts once.
polls_once() {
  awk 'function flush() { if (group != "") { if (group != previous) printf "%s", group; previous = group; group = "" } }
       /^CTRL IN 0xb7 / { flush(); group = $0 "\n"; next }
       group != "" && /^CTRL IN / { group = group $0 "\n"; next }
       { flush(); previous = ""; print }
       END { flush() }' "$1"
}
if cmp -s "$work/native/capture.txt" "$work/wine/capture.txt"; then
  echo "capture files: native and Wine byte-identical ($(wc -c <"$work/native/capture.txt") bytes)"
elif cmp -s <(polls_once "$work/native/capture.txt") <(polls_once "$work/wine/capture.txt"); then
  echo "capture files: native and Wine identical but for repeated status reads" \
    "($(wc -l <"$work/native/capture.txt") and $(wc -l <"$work/wine/capture.txt") lines)"
else
  diff <(polls_once "$work/native/capture.txt") <(polls_once "$work/wine/capture.txt") | head -20
  exit 1
fi
