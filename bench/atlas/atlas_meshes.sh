# The meshes of the atlas table, sourced by atlas_table.sh and atlas_compare.sh with $work set: unpacks
# the libcgal-demo meshes once and fills `sources` with "name class source" entries (a file, or a
# generated mesh of make_atlas_meshes).
cgal=/usr/share/doc/libcgal-dev/data.tar.gz
if [ ! -d "$work/cgal" ] && [ -f "$cgal" ]; then
  mkdir -p "$work/cgal"
  tar xzf "$cgal" -C "$work/cgal" data/meshes/lion-head.off data/meshes/ChineseDragon-10kv.off \
    data/meshes/armadillo.off data/meshes/refined_elephant.off data/meshes/fandisk_large.off
fi
c=$work/cgal/data/meshes
# shellcheck disable=SC2034  # read by the scripts that source this file
sources=(
  "lionhead organic $c/lion-head.off"
  "dragon scanned $c/ChineseDragon-10kv.off"
  "armadillo scanned $c/armadillo.off"
  "elephant scanned $c/refined_elephant.off"
  "fandisk cad $c/fandisk_large.off"
  "wuson organic /usr/share/assimp/models/OBJ/WusonOBJ.obj"
  "noisysphere scanned noisy:5:0"
  "noisyblob scanned noisy:6:5"
  "profile long profile"
  "blade long blade:60"
)
# Vertices of high valence (a fan's hub, copies of one triangle) against a regular grid of the same sizes:
# the atlas time should follow the triangles whatever the valence.
# shellcheck disable=SC2034
valence_sources=(
  "grid10k valence grid:10000"
  "grid100k valence grid:100000"
  "grid1m valence grid:1000000"
  "fan20k valence fan:20000"
  "fan40k valence fan:40000"
  "fan80k valence fan:80000"
  "copies100k valence copies:100000"
  "copies200k valence copies:200000"
  "copies1m valence copies:1000000"
)

# Writes the four normal forms of entry "$1" into $work/meshes unless they are there; false when its
# source is not installed.
make_meshes() {
  local name class source
  read -r name class source <<<"$1"
  if [[ $source == /* ]] && [ ! -f "$source" ]; then
    echo "atlas table: $source is not installed, $name left out" >&2
    return 1
  fi
  [ -f "$work/meshes/${name}_none.obj" ] || "$make" "$work/meshes" "$name" "$source" >/dev/null
}

# Calls "$1 NAME CLASS FORM RESOLUTION" for every mesh of `sources` (those named in MESHES, when set)
# that is installed, in each normal form of $2 and each resolution of $3, after writing its meshes.
each_case() {
  local entry name class source form res
  for entry in "${sources[@]}"; do
    read -r name class source <<<"$entry"
    if [ -n "${MESHES:-}" ] && [[ " $MESHES " != *" $name "* ]]; then continue; fi
    make_meshes "$entry" || continue
    for form in $2; do
      for res in $3; do
        "$1" "$name" "$class" "$form" "$res"
      done
    done
  done
}

# Rescalings of the atlas scale before the kept layout, from an unwrap_model log: the packer's own count
# where it prints one, otherwise (older builds) its "retrying" lines.
rescalings() {
  if grep -q 'rescalings before it' "$1"; then
    grep -o 'after [0-9]* rescalings before it' "$1" | awk '{n += $2} END {print n}'
  else
    grep -c 'charts do not fit, retrying' "$1" || true
  fi
}
