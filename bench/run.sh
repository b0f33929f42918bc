#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the imaging benchmark (Release) and times the picture road on a real 12-megapixel camera
# photograph: as shipped (progressive JPEG) and re-encoded as a baseline JPEG. Then measures the
# peak memory of one conversion. Extra arguments go to the benchmark (e.g. --benchmark_filter=load).
#
#   bench/run.sh [benchmark options]        BUILD_DIR overrides the build folder.
set -eu

PACKAGE=lomiri-wallpapers-16.04
PHOTO=/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg  # 4272 x 2848, progressive

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}

if [ ! -f "$PHOTO" ]; then
    echo "Installing $PACKAGE for its photographs"
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y --no-install-recommends "$PACKAGE"
    else
        sudo apt-get install -y --no-install-recommends "$PACKAGE"
    fi
fi
for tool in djpeg cjpeg; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (package libjpeg-turbo-progs)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The frame header gives the size: check that this is still the picture the figures are for.
size=$(djpeg -verbose "$PHOTO" 2>&1 >/dev/null | sed -n 's/.*Start Of Frame 0x..: width=\([0-9]*\), height=\([0-9]*\).*/\1x\2/p' | head -n 1)
echo "Photograph: $PHOTO ($size)"
[ "$size" = 4272x2848 ] || { echo "unexpected size: $size"; exit 1; }
baseline=$work/sunset_baseline.jpg
djpeg -pnm "$PHOTO" | cjpeg -quality 92 >"$baseline"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLARO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target imaging_bench

bench=$build/bin/imaging_bench
"$bench" --picture="$PHOTO" --picture="$baseline" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true "$@"

for mode in convert-jpeg convert-bmp libjpeg; do
    "$bench" --peak="$mode" --picture="$baseline"
done
