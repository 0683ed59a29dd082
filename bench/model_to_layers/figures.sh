#!/usr/bin/env bash
# Figures of the surface road: the 100k-triangle test sheet with its own texture coordinates and a
# 2048 x 2048 photo-like texture at its own pixels, 30 layers, 8 angle groups, line mode, with one
# and with eight threads. Its limit is half the image road's MB/s on the same texture, which the
# last line gives.
#
#   bench/model_to_layers/figures.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
build=${1:-build}
work=${2:-$(mktemp -d /tmp/model_to_layers.XXXXXX)}
mkdir -p "$work"
mesh="$work/sheet.obj"
texture="$work/photo2048.png"
[[ -f $mesh ]] || "$build/bin/make_uv_mesh" "$mesh" >/dev/null
[[ -f $texture ]] || "$build/bin/make_photo_picture" "$texture" 2048

echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
out="$work/out"
for threads in 1 8; do
    rm -rf "$out" && mkdir -p "$out"
    printf 'surface threads %d  ' "$threads"
    OMP_NUM_THREADS=$threads "$build/bin/model_to_layers" --original-uv --dots-per-mm 0 --layers 30 \
        "$mesh" "$texture" "$out" 2>/dev/null | grep '^points'
done
rm -rf "$out"
printf 'image   threads 8  '
OMP_NUM_THREADS=8 "$build/bin/image_to_layers" --dots-per-mm 0 --layers 30 "$texture" "$out" 2>/dev/null
rm -rf "$out"
