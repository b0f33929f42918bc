#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Times glaro against libjpeg's own tools on 40 photographs from Debian's wallpaper packages.
#
#   bench/compare.sh [RUNS]      (default 5 paired runs; BUILD_DIR, PHOTO_CACHE override folders;
#                                 BASELINE_CLI=PATH adds another glaro-cli, e.g. an older build;
#                                 BENCH_TMP=FOLDER holds the outputs, e.g. /dev/shm: glaro's
#                                 writers sync every file to the disk, cjpeg does not)
#
# Fetches the packages with apt-get download (nothing is installed), unpacks them into the photo
# cache, builds glaro-cli and picture_road (Release) and then, RUNS times in a row, runs every
# contender once on the same files, one after the other:
#   limit-full   djpeg FILE | cjpeg -quality 85 -baseline, per file at full size: the yardstick
#   glaro-cli    with 1 worker, and with 2 when it has --jobs
#   road         picture_road (JPEG decoded and reduced row by row, as one worker does it), as
#                1 process, and as 2 processes that share the files
# for three jobs: 50 % as JPEG quality 85, 800 x 600 as JPEG quality 85, 50 % as 24-bit BMP.
# Prints the median over the runs of each contender's time divided by limit-full's time of the
# same run, and the highest peak resident memory of one process (/usr/bin/time, package time).
set -eu

. "$(dirname "$0")/photos.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cache=${PHOTO_CACHE:-$build/photos}
runs=${1:-5}

# ---- The photographs ----------------------------------------------------------------------------
photo_work "$cache" djpeg cjpeg apt-get dpkg-deb

# ---- The programs -------------------------------------------------------------------------------
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLARO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target glaro-cli picture_road >/dev/null
cli=$build/bin/glaro-cli
road=$build/bin/picture_road
jobs_option=no
one=  # a glaro-cli with --jobs works on one picture at a time only when told so
if "$cli" --help | grep -q -- '--jobs'; then
    jobs_option=yes
    one="--jobs 1"
fi

# ---- The runs -----------------------------------------------------------------------------------
results=$work/results  # lines: run job contender seconds peak-KiB
: >"$results"

# timed RUN JOB CONTENDER COMMAND...: runs the command on an empty output folder and notes the
# wall time and the peak resident memory of its largest process.
timed() {
    run=$1 job=$2 contender=$3
    shift 3
    rm -rf "$work/out"
    mkdir "$work/out"
    if ! /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
        echo "$contender ($job) failed:" >&2
        cat "$work/err" >&2
        exit 1
    fi
    echo "$run $job $contender $(cat "$work/time")" >>"$results"
}

# The files split between two workers, alternately.
files1=$(ls "$work"/in/* | awk 'NR % 2 == 1')
files2=$(ls "$work"/in/* | awk 'NR % 2 == 0')

run=1
while [ "$run" -le "$runs" ]; do
    echo "run $run of $runs"
    timed "$run" all limit-full sh -c 'for f in "$1"/in/*; do djpeg "$f" | cjpeg -quality 85 -baseline >"$1/out/${f##*/}" || exit 1; done' sh "$work"
    for job in half-jpeg size-jpeg half-bmp; do
        case $job in
        half-jpeg) args="--percent 50 --format jpeg --quality 85" ;;
        size-jpeg) args="--size 800x600 --format jpeg --quality 85" ;;
        half-bmp) args="--percent 50 --format bmp" ;;
        esac
        # shellcheck disable=SC2086
        timed "$run" "$job" glaro-cli-1 "$cli" $one $args --no-html --no-rename --yes -o "$work/out" "$work/in"
        if [ "$jobs_option" = yes ]; then
            # shellcheck disable=SC2086
            timed "$run" "$job" glaro-cli-2 "$cli" --jobs 2 $args --no-html --no-rename --yes -o "$work/out" "$work/in"
        fi
        if [ -n "${BASELINE_CLI:-}" ]; then
            # shellcheck disable=SC2086
            timed "$run" "$job" baseline-cli "$BASELINE_CLI" $args --no-html --no-rename --yes -o "$work/out" "$work/in"
        fi
        # shellcheck disable=SC2086
        timed "$run" "$job" road-1 "$road" "$job" "$work/out" "$work"/in/*
        # shellcheck disable=SC2086
        timed "$run" "$job" road-2 sh -c '"$1" "$2" "$3" $4 & p=$!; "$1" "$2" "$3" $5 && wait $p' sh \
            "$road" "$job" "$work/out" "$files1" "$files2"
    done
    run=$((run + 1))
done

# ---- The figures --------------------------------------------------------------------------------
echo
echo "Time as a multiple of limit-full's time in the same run (median of $runs runs);"
echo "peak resident memory of the largest process (highest of the runs)."
echo
printf '%-10s %-12s %8s %8s %8s %10s\n' job contender median min max 'peak MiB'
awk '
    $2 == "all" { limit[$1] = $4; next }
    { key = $2 " " $3; ratios[key] = ratios[key] " " $4 / limit[$1]; if ($5 > peak[key]) peak[key] = $5; keys[key] = 1 }
    END {
        for (key in keys) {
            n = split(substr(ratios[key], 2), r, " ")
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
            median = n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
            split(key, k, " ")
            printf "%-10s %-12s %8.2f %8.2f %8.2f %10.0f\n", k[1], k[2], median, r[1], r[n], peak[key] / 1024
        }
    }' "$results" | sort
awk '$2 == "all" { s = s " " $4 } END { print "\nlimit-full seconds per run:" s }' "$results"
