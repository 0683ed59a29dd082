#!/usr/bin/env bash
# Two builds of unwrap_model side by side on the meshes of the atlas table: the reference (main) and
# this build, run alternately in one script run so both see the same machine load.
#
#   bench/atlas/atlas_compare.sh MAIN_UNWRAP [BUILD_DIR] [WORK_DIR]
#
# Per mesh, normal form and resolution: the rescalings of the packing scale before the kept layout, the
# best atlas seconds of REPEAT runs each (3), their ratio, the strict coverage of the outside tool for
# each, and whether the exported OBJ and PNG are byte-identical. MESHES, FORMS ("file face4 facesmooth
# none") and RESOLUTIONS ("1024 8192") narrow the run; ATLAS_COVERAGE names the coverage tool, JOBS
# how many of its measurements run at once (4).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
main=${1:?usage: atlas_compare.sh MAIN_UNWRAP [BUILD_DIR] [WORK_DIR]}
build=${2:-$repo/build}
work=${3:-$build/atlas_compare}
coverage=${ATLAS_COVERAGE:-$repo/../shared/tools/atlas-coverage}
resolutions=${RESOLUTIONS:-"1024 8192"}
forms=${FORMS:-"file face4 facesmooth none"}
repeat=${REPEAT:-3}
make=$build/bin/make_atlas_meshes
unwrap=$build/bin/unwrap_model
for tool in "$make" "$unwrap" "$main" "$coverage"; do
  [ -x "$tool" ] || { echo "atlas_compare: $tool is missing" >&2; exit 1; }
done

mkdir -p "$work/meshes" "$work/main" "$work/new"
# shellcheck source=bench/atlas/atlas_meshes.sh
source "$repo/bench/atlas/atlas_meshes.sh"

# Atlas seconds of one run; its log and exports stay in $work/$2.
run() {
  "$1" "$work/meshes/$3.obj" "$4" "$work/$2" >"$work/$2/$3_$4.log"
  grep '^triangles' "$work/$2/$3_$4.log" | awk '{print $15}'
}

best() { tr ' ' '\n' | grep . | sort -g | head -1; }

# Unwraps one after another (their seconds are the figures); each row's exports are kept for the
# coverage tool, which then runs JOBS (4) at once.
rows=$work/rows.txt
: >"$rows"
row=0
compare_one() {
  local name=$1 form=$3 res=$4 mesh=${1}_$3 old="" new="" same=no keep side i
  for ((i = 0; i < repeat; ++i)); do
    old+="$(run "$main" main "$mesh" "$res") "
    new+="$(run "$unwrap" new "$mesh" "$res") "
  done
  if cmp -s "$work/main/${mesh}_UV.obj" "$work/new/${mesh}_UV.obj" &&
    cmp -s "$work/main/${mesh}_UV.png" "$work/new/${mesh}_UV.png"; then
    same=yes
  fi
  keep=$work/kept/$((++row))
  mkdir -p "$keep/main" "$keep/new"
  for side in main new; do
    mv "$work/$side/${mesh}_UV.obj" "$work/$side/${mesh}_UV.png" "$keep/$side/"
  done
  echo "$row $name $form $res $(rescalings "$work/main/${mesh}_$res.log") $(rescalings "$work/new/${mesh}_$res.log")" \
    "$(best <<<"$old") $(best <<<"$new") $same $mesh" >>"$rows"
}
each_case compare_one "$forms" "$resolutions"

measure() {
  read -r row name form res before after old new same mesh <<<"$1"
  local keep=$work/kept/$row cov=()
  for side in main new; do
    cov+=("$("$coverage" "$keep/$side/${mesh}_UV.obj" "$keep/$side/${mesh}_UV.png" | grep -o 'coverage [0-9.]*' | awk '{print $2}')")
  done
  rm -rf "$keep"
  printf '%s | %s | %s | %s | %s | %s | %s | %s | %.2f | %s | %s | %s |\n' "$row" "$name" "$form" "$res" "$before" "$after" \
    "$old" "$new" "$(awk -v a="$new" -v b="$old" 'BEGIN {print a / b}')" "${cov[0]}" "${cov[1]}" "$same"
}
export -f measure
export work coverage

printf '| mesh | normals | resolution | rescalings main | rescalings new | seconds main | seconds new | new / main | coverage main | coverage new | same files |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
tr '\n' '\0' <"$rows" | xargs -0 -P "${JOBS:-4}" -I{} bash -c 'measure "$1"' _ {} | sort -n | sed 's/^[0-9]* //'
