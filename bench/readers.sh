#!/bin/sh
# Times glaro's readers of HEIC, AVIF, TIFF, JPEG XL and camera RAW (DNG) beside each format's
# own command-line decoder, on the same files, made here by the formats' encoders from three
# photo-sized pictures (smooth gradients under sensor-like noise; 12, 6 and 3 megapixels).
#
#   bench/readers.sh [RUNS]     (default 3; BUILD_DIR overrides the build folder, BENCH_TMP the
#                                scratch folder, by default /dev/shm when it is there)
#
# Contenders, each the median of RUNS runs of one file, one after the other:
#   glaro    library_reader_bench: the table's reader into a sink that keeps the picture's rows
#   tool     heif-convert FILE out.y4m (HEIC, AVIF: no RGB conversion, so the tool does less),
#            tiff2rgba -c none, djxl --num_threads=1 FILE out.ppm (glaro's decoder runs on one
#            thread; a run decodes several pictures side by side instead), dcraw_emu -w -o 1 -6
#            -t 0 -Z - (the same development as glaro's, to stdout)
# Prints per file glaro's seconds, the tool's and glaro / tool, and per format the ratio of the
# sums.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${1:-3}
for tool in heif-enc heif-convert cjpeg cjxl djxl ppm2tiff tiff2rgba dcraw_emu python3; do
    command -v "$tool" >/dev/null || { echo "readers.sh: $tool is missing (tools/setup-deps.sh)" >&2; exit 1; }
done
tmp=${BENCH_TMP:-}
[ -z "$tmp" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && tmp=/dev/shm
work=$(mktemp -d "${tmp:-${TMPDIR:-/tmp}}/glaro-readers.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLARO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target library_reader_bench >/dev/null
bench=$build/bin/library_reader_bench

# ---- The files ------------------------------------------------------------------------------
for size in 4032x3024 3000x2000 2048x1536; do
    w=${size%x*} h=${size#*x}
    python3 - "$w" "$h" "$work/p$size.ppm" <<'PY'
import random, sys
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
random.seed(w)
noise = random.randbytes(w * 3 * 64)
out = bytearray(b"P6\n%d %d\n255\n" % (w, h))
for y in range(h):
    base = bytes(((x * 200 // w + y * 40 // h + c * 30) & 0xFF) for x in range(w) for c in range(3)) if y % 64 == 0 else base
    n = noise[(y % 64) * w * 3:(y % 64 + 1) * w * 3]
    out += bytes((b + (m & 15)) & 0xFF for b, m in zip(base, n))
open(path, "wb").write(out)
PY
    cjpeg -quality 95 "$work/p$size.ppm" >"$work/p$size.jpg"
    heif-enc -q 80 -p preset=ultrafast "$work/p$size.jpg" -o "$work/$size.heic" >/dev/null
    heif-enc -A -q 80 -p speed=9 "$work/p$size.jpg" -o "$work/$size.avif" >/dev/null
    cjxl "$work/p$size.ppm" "$work/$size.jxl" -d 1 -e 3 >/dev/null 2>&1
    ppm2tiff -c lzw -r 64 "$work/p$size.ppm" "$work/$size-lzw.tif"
    ppm2tiff -c zip -r 64 "$work/p$size.ppm" "$work/$size-deflate.tif"
    "$bench" --make-dng "$work/$size.dng" "$w" "$h"
done

# ---- The runs -------------------------------------------------------------------------------
# median_seconds COMMAND...: the median wall time of RUNS runs.
median_seconds() {
    i=0 times=
    while [ $i -lt "$runs" ]; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        times="$times $(((end - start) / 1000))"
        i=$((i + 1))
    done
    echo $times | tr ' ' '\n' | sort -n | awk '{ a[NR] = $1 } END { printf "%.4f\n", a[int((NR + 1) / 2)] / 1e6 }'
}

tool_for() {
    case $1 in
    *.heic | *.avif) echo heif-convert "$1" "$work/out.y4m" ;;
    *.tif) echo tiff2rgba -c none "$1" "$work/out.tif" ;;
    *.jxl) echo djxl "$1" "$work/out.ppm" --num_threads=1 ;;
    *.dng) echo dcraw_emu -w -o 1 -6 -t 0 -Z - "$1" ;;
    esac
}

printf '%-22s %9s %9s %7s\n' file glaro tool ratio
: >"$work/sums"
for file in "$work"/*.heic "$work"/*.avif "$work"/*-lzw.tif "$work"/*-deflate.tif "$work"/*.jxl "$work"/*.dng; do
    ours=$("$bench" "$runs" "$file" | awk '{ print $1 }')
    # shellcheck disable=SC2046
    theirs=$(median_seconds $(tool_for "$file"))
    name=$(basename "$file")
    kind=${name#*.}
    case $name in *-lzw.tif) kind=tiff-lzw ;; *-deflate.tif) kind=tiff-deflate ;; esac
    echo "$kind $ours $theirs" >>"$work/sums"
    awk -v n="$name" -v a="$ours" -v b="$theirs" 'BEGIN { printf "%-22s %9.3f %9.3f %7.2f\n", n, a, b, a / b }'
done
echo
awk '{ g[$1] += $2; t[$1] += $3 } END { for (k in g) printf "%-12s glaro / tool %.2f\n", k, g[k] / t[k] }' "$work/sums" | sort
