#!/usr/bin/env bash
# The atlas table: real meshes that no one here wrote (assimp-testmodels, libcgal-demo) and noisy
# procedural surfaces, each in four normal forms, unwrapped by build/bin/unwrap_model at 1024 and 8192
# (brute force, bilinear, rotation: the program's settings) and measured by the outside coverage tool on
# the exported OBJ and PNG.
#
#   bench/atlas/atlas_table.sh [BUILD_DIR] [WORK_DIR]
#
# Prints a Markdown table: mesh, triangles, charts, strict coverage (the tool's), L2 stretch, seconds,
# at 1024 and at 8192. JOBS coverage measurements run at once (4). ATLAS_COVERAGE names the coverage tool (default ../shared/tools/atlas-coverage
# beside the repository); RESOLUTIONS overrides "1024 8192"; MESHES limits the run to some names.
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
cgal=/usr/share/doc/libcgal-dev/data.tar.gz
if [ ! -d "$work/cgal" ] && [ -f "$cgal" ]; then
  mkdir -p "$work/cgal"
  tar xzf "$cgal" -C "$work/cgal" data/meshes/lion-head.off data/meshes/ChineseDragon-10kv.off \
    data/meshes/armadillo.off data/meshes/refined_elephant.off data/meshes/fandisk_large.off
fi
c=$work/cgal/data/meshes
# name, class, source
sources=(
  "lionhead organic $c/lion-head.off"
  "dragon scanned $c/ChineseDragon-10kv.off"
  "armadillo scanned $c/armadillo.off"
  "elephant scanned $c/refined_elephant.off"
  "fandisk cad $c/fandisk_large.off"
  "wuson organic /usr/share/assimp/models/OBJ/WusonOBJ.obj"
  "noisysphere scanned noisy:5:0"
  "noisyblob scanned noisy:6:5"
)

# Unwraps one after another (their seconds are the figures), then the coverage tool in parallel.
rows=$work/rows.txt
: >"$rows"
row=0
for entry in "${sources[@]}"; do
  read -r name class source <<<"$entry"
  if [ -n "${MESHES:-}" ] && [[ " $MESHES " != *" $name "* ]]; then continue; fi
  if [[ $source != noisy:* ]] && [ ! -f "$source" ]; then
    echo "atlas_table: $source is not installed, $name left out" >&2
    continue
  fi
  [ -f "$work/meshes/${name}_none.obj" ] || "$make" "$work/meshes" "$name" "$source" >/dev/null
  for form in file face4 facesmooth none; do
    for res in $resolutions; do
      out=$work/out/$res
      line=$("$unwrap" "$work/meshes/${name}_$form.obj" "$res" "$out" | grep '^triangles')
      # name class form res triangles charts stretch seconds
      echo "$((++row)) $name $class $form $res $(awk '{print $2, $4, $10, $15}' <<<"$line")" >>"$rows"
    done
  done
done

measure() {
  read -r row name class form res tris charts stretch seconds <<<"$1"
  local out=$work/out/$res cov
  cov=$("$coverage" "$out/${name}_${form}_UV.obj" "$out/${name}_${form}_UV.png")
  local strict problems=""
  strict=$(grep -o 'coverage [0-9.]*' <<<"$cov" | awk '{print $2}')
  [[ $(grep -o 'overlap [0-9]*' <<<"$cov") =~ [1-9] || $(grep -o 'outside [0-9]*' <<<"$cov") =~ [1-9] ]] && problems=" $cov"
  printf '%s | %s | %s | %s | %s | %s | %s | %s | %s | %s |%s\n' "$row" "$name" "$class" "$form" "$tris" "$res" "$charts" \
    "${strict:-?}" "$stretch" "$seconds" "$problems"
}
export -f measure
export work coverage

printf '| mesh | class | normals | triangles | resolution | charts | coverage | stretch | seconds |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
tr '\n' '\0' <"$rows" | xargs -0 -P "${JOBS:-4}" -I{} bash -c 'measure "$1"' _ {} | sort -n | sed 's/^[0-9]* //'
