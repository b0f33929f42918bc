#!/bin/sh
# Times glaro's writers of the table of formats against each format's own command-line encoder
# on the 40 photographs of photos.sh, at the same settings, side by side in one run.
#
#   bench/writers.sh [RUNS]   (default 3 paired runs; BUILD_DIR, PHOTO_CACHE override folders;
#                              PHOTO_COUNT=N takes the first N photographs only; FORMATS="webp
#                              avif" takes some of the formats; QUALITY (default 75) for the
#                              lossy ones; BENCH_TMP=FOLDER holds the outputs, e.g. /dev/shm)
#
# Builds format_writers (Release), which decodes each JPEG file with libjpeg and writes it at
# full size with one writer, then, RUNS times in a row, runs every contender once on the same
# files, one after the other, each as one process over all files (the tools once per file):
#   jpeg    format_writers jpeg: glaro's JPEG writer, the yardstick of a run
#   png     format_writers png (zlib level 6)      vs djpeg | pnmtopng -compression 6
#   webp    format_writers webp (method 4)          vs cwebp -q Q -m 4 -mt
#   avif    format_writers avif (speed 9, 4:2:0)    vs heif-enc -A -q Q -p speed=9 -p chroma=420
#                                                      -p threads=T (T as the writer takes)
#   heic    format_writers heic (preset fast)       vs heif-enc -q Q -p preset=fast
#   jxl     format_writers jxl (effort 5)           vs cjxl -q Q -e 5 --lossless_jpeg=0
#   tiff    format_writers tiff (deflate, level 6,  vs djpeg | ppm2tiff -c zip:2
#           horizontal predictor)
# Prints, per format, the median over the runs of glaro's time divided by the tool's time of the
# same run (the target is at most 1.1), and each writer's time divided by the JPEG writer's.
set -eu

. "$(dirname "$0")/photos.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cache=${PHOTO_CACHE:-$build/photos}
runs=${1:-3}
quality=${QUALITY:-75}
formats=${FORMATS:-png webp avif heic jxl tiff}

# ---- The photographs ----------------------------------------------------------------------------
photo_work "$cache" djpeg pnmtopng cwebp heif-enc cjxl ppm2tiff apt-get dpkg-deb
if [ -n "${PHOTO_COUNT:-}" ]; then
    ls "$work"/in/* | awk -v n="$PHOTO_COUNT" 'NR > n' | while read -r f; do rm "$f"; done
    echo "Taking the first $PHOTO_COUNT photographs"
fi

# ---- The programs -------------------------------------------------------------------------------
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLARO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target format_writers >/dev/null
ours=$build/bin/format_writers
threads=$(nproc)
[ "$threads" -gt 16 ] && threads=16

# ---- The runs -----------------------------------------------------------------------------------
results=$work/results  # lines: run format contender seconds
: >"$results"

# timed RUN FORMAT CONTENDER COMMAND...: runs the command on an empty output folder and notes its
# wall time.
timed() {
    run=$1 format=$2 contender=$3
    shift 3
    rm -rf "$work/out"
    mkdir "$work/out"
    if ! /usr/bin/time -f '%e' -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
        echo "$contender ($format) failed:" >&2
        cat "$work/err" >&2
        exit 1
    fi
    echo "$run $format $contender $(cat "$work/time")" >>"$results"
}

# tool_script FORMAT: the shell loop that runs the format's own encoder over every file, one
# process (or pipe) per file; it takes the work folder, the quality and the thread count.
tool_script() {
    case $1 in
    png) echo 'for f in "$1"/in/*; do n=${f##*/}; djpeg -pnm "$f" | pnmtopng -compression 6 >"$1/out/${n%.*}.png" || exit 1; done' ;;
    webp) echo 'for f in "$1"/in/*; do n=${f##*/}; cwebp -quiet -q "$2" -m 4 -mt "$f" -o "$1/out/${n%.*}.webp" || exit 1; done' ;;
    avif) echo 'for f in "$1"/in/*; do n=${f##*/}; heif-enc -A -q "$2" -p speed=9 -p chroma=420 -p threads="$3" "$f" -o "$1/out/${n%.*}.avif" >/dev/null || exit 1; done' ;;
    heic) echo 'for f in "$1"/in/*; do n=${f##*/}; heif-enc -q "$2" -p preset=fast "$f" -o "$1/out/${n%.*}.heic" >/dev/null || exit 1; done' ;;
    jxl) echo 'for f in "$1"/in/*; do n=${f##*/}; cjxl --quiet -q "$2" -e 5 --lossless_jpeg=0 "$f" "$1/out/${n%.*}.jxl" || exit 1; done' ;;
    tiff) echo 'for f in "$1"/in/*; do n=${f##*/}; djpeg -pnm "$f" | ppm2tiff -c zip:2 "$1/out/${n%.*}.tif" || exit 1; done' ;;
    esac
}

run=1
while [ "$run" -le "$runs" ]; do
    echo "run $run of $runs"
    # shellcheck disable=SC2086
    timed "$run" jpeg glaro "$ours" jpeg "$quality" -1 "$work/out" "$work"/in/*
    for format in $formats; do
        effort=-1
        [ "$format" = png ] && effort=6
        # shellcheck disable=SC2086
        timed "$run" "$format" glaro "$ours" "$format" "$quality" "$effort" "$work/out" "$work"/in/*
        timed "$run" "$format" tool sh -c "$(tool_script "$format")" sh "$work" "$quality" "$threads"
    done
    run=$((run + 1))
done

# ---- The figures --------------------------------------------------------------------------------
echo
echo "Median of $runs runs (quality $quality): glaro's time over the tool's, and over glaro's"
echo "JPEG writer's, in the same run; seconds are the medians of each contender."
echo
printf '%-6s %10s %10s %14s %14s\n' format glaro-s tool-s 'glaro/tool' 'glaro/jpeg'
awk '
    function median(list,    n, r, i, j, t) {
        n = split(substr(list, 2), r, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
        return n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
    }
    { t[$1, $2, $3] = $4; formats[$2] = 1; runs[$1] = 1 }
    END {
        for (f in formats) {
            if (f == "jpeg") continue
            g = ""; o = ""; rt = ""; rj = ""
            for (r in runs) {
                g = g " " t[r, f, "glaro"]; o = o " " t[r, f, "tool"]
                rt = rt " " t[r, f, "glaro"] / t[r, f, "tool"]
                rj = rj " " t[r, f, "glaro"] / t[r, "jpeg", "glaro"]
            }
            printf "%-6s %10.2f %10.2f %14.2f %14.2f\n", f, median(g), median(o), median(rt), median(rj)
        }
    }' "$results" | sort
awk '$2 == "jpeg" { s = s " " $4 } END { print "\nJPEG writer seconds per run:" s }' "$results"
