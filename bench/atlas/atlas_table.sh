#!/usr/bin/env bash
# The atlas table: real meshes that no one here wrote (assimp-testmodels, libcgal-demo) and noisy
# procedural surfaces, each in four normal forms, unwrapped by build/bin/unwrap_model at 1024 and 8192
# (brute force, bilinear, rotation: the program's settings) and measured by the outside coverage tool on
# the exported OBJ and PNG.
#
#   bench/atlas/atlas_table.sh [BUILD_DIR] [WORK_DIR]
#
# Prints a Markdown table: mesh, triangles, charts, strict coverage (the tool's), L2 stretch, seconds and
# the rescalings of the packing scale before the kept layout, at 1024 and at 8192. JOBS coverage
# measurements run at once (4). ATLAS_COVERAGE names the coverage tool (default
# ../shared/tools/atlas-coverage beside the repository); RESOLUTIONS overrides "1024 8192"; MESHES limits the run to some names.
# The valence rows follow (grids, fans and copies of one triangle of 10k to 1M faces, `file` normals, at
# VALENCE_RESOLUTIONS, default 1024); VALENCE=0 leaves them out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$repo/build}
work=${2:-$build/atlas_table}
coverage=${ATLAS_COVERAGE:-$repo/../shared/tools/atlas-coverage}
resolutions=${RESOLUTIONS:-"1024 8192"}
make=$build/bin/make_atlas_meshes
unwrap=$build/bin/unwrap_model
for tool in "$make" "$unwrap" "$coverage"; do
  [ -x "$tool" ] || { echo "atlas_table: $tool is missing (build make_atlas_meshes and unwrap_model)" >&2; exit 1; }
done

mkdir -p "$work/meshes" "$work/out"
# shellcheck source=bench/atlas/atlas_meshes.sh
source "$repo/bench/atlas/atlas_meshes.sh"

# Unwraps one after another (their seconds are the figures), then the coverage tool in parallel.
rows=$work/rows.txt
: >"$rows"
row=0
unwrap_one() {
  local name=$1 class=$2 form=$3 res=$4 out=$work/out/$4 line
  "$unwrap" "$work/meshes/${name}_$form.obj" "$res" "$out" >"$work/log.txt"
  line=$(grep '^triangles' "$work/log.txt")
  # name class form res triangles charts stretch seconds rescalings
  echo "$((++row)) $name $class $form $res $(awk '{print $2, $4, $10, $15}' <<<"$line") $(rescalings "$work/log.txt")" >>"$rows"
}
each_case unwrap_one "file face4 facesmooth none" "$resolutions"
if [ "${VALENCE:-1}" != 0 ]; then
  sources=("${valence_sources[@]}")
  each_case unwrap_one file "${VALENCE_RESOLUTIONS:-1024}"
fi

measure() {
  read -r row name class form res tris charts stretch seconds scalings <<<"$1"
  local out=$work/out/$res cov
  cov=$("$coverage" "$out/${name}_${form}_UV.obj" "$out/${name}_${form}_UV.png")
  local strict problems=""
  strict=$(grep -o 'coverage [0-9.]*' <<<"$cov" | awk '{print $2}')
  [[ $(grep -o 'overlap [0-9]*' <<<"$cov") =~ [1-9] || $(grep -o 'outside [0-9]*' <<<"$cov") =~ [1-9] ]] && problems=" $cov"
  printf '%s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |%s\n' "$row" "$name" "$class" "$form" "$tris" "$res" "$charts" \
    "${strict:-?}" "$stretch" "$seconds" "$scalings" "$problems"
}
export -f measure
export work coverage

printf '| mesh | class | normals | triangles | resolution | charts | coverage | stretch | seconds | rescalings |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
tr '\n' '\0' <"$rows" | xargs -0 -P "${JOBS:-4}" -I{} bash -c 'measure "$1"' _ {} | sort -n | sed 's/^[0-9]* //'
