#!/usr/bin/env bash
# Figures of the image road on the 4000 x 4000 photo-like picture at its own pixels: 30 layers in
# line mode, the same in dot mode, 255 layers in line mode; each with one and with eight threads.
# Limits: with 8 threads at least 0.5 of a plain buffered write of the same bytes (the ratio
# column), with 1 thread at least 3 times the scan that walked every layer over every line (3.2 s
# for the line-mode case on the machine it was measured on), peak memory under 1024 MiB.
#
#   bench/image_to_layers/figures.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build (with make_photo_picture and image_to_layers built), WORK_DIR to a
# fresh folder under /tmp; the layer files of each case are removed after it.
set -euo pipefail
build=${1:-build}
work=${2:-$(mktemp -d /tmp/image_to_layers.XXXXXX)}
mkdir -p "$work"
picture="$work/photo4000.png"
[[ -f $picture ]] || "$build/bin/make_photo_picture" "$picture" 4000

echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
run() { # name threads options...
    local name=$1 threads=$2
    shift 2
    local out="$work/out"
    rm -rf "$out"
    # The gigabytes an earlier case wrote would still be going to the disk during this one.
    sync
    printf '%-12s threads %d  ' "$name" "$threads"
    OMP_NUM_THREADS=$threads "$build/bin/image_to_layers" --dots-per-mm 0 "$@" "$picture" "$out" 2>/dev/null
    rm -rf "$out"
}
for threads in 1 8; do
    run line-30 "$threads" --layers 30 --output-mode 1
    run dot-30 "$threads" --layers 30 --output-mode 0
    run line-255 "$threads" --layers 255 --output-mode 1
done
