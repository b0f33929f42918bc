#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Times glaro beside the decode floor and other programs, side by side in one run, at one worker
# and at all cores, on the photographs of compare.sh.
#
#   bench/peers.sh [RUNS]   (default 3 paired runs)
#     JOBS=N        the "all cores" worker count (default: nproc)
#     COPIES=K      every photograph K times under distinct names
#     SET=400       the 400-photograph set of photos.sh (gather_photos400) in place of the 40
#     WORKERS="1 N" the worker counts to run (default: 1 and JOBS)
#     PEERS="gm vips" the peers to run (default both; empty: the floor and glaro only)
#     BENCH_TMP, BUILD_DIR, PHOTO_CACHE as for compare.sh
#
# Contenders, each at W = 1 and W = JOBS workers (a missing program is left out, with a line):
#   floor-W      decode_floor: libjpeg's default decode of every file at full size on W threads,
#                nothing else; every ratio is against the floor of the same W in the same run
#   glaro-W      glaro-cli --jobs W (and glaro-fast-W with --fast, when glaro-cli has it)
#   gm-W         GraphicsMagick's gm convert, one file after the other, OMP_NUM_THREADS=W
#   gmx-W        W gm convert processes at once (xargs -P W), one thread each
#   djcj-W       djpeg | cjpeg -quality 85 per file at full size (50 % job only), W at once
#   vips-W       one vipsthumbnail over every file, VIPS_CONCURRENCY=W (size jobs only)
#   vipsx-W      W vipsthumbnail processes at once, one thread each (size jobs only)
# Jobs: 50 % as JPEG q85, 800 x 600 as JPEG q85, fit inside 256 x 256 as JPEG q85.
# Prints per job and contender the median (and range) of its time over the floor's, the median
# seconds, and the peak resident memory per worker (a process's peak divided by its threads).
set -eu

. "$(dirname "$0")/photos.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cache=${PHOTO_CACHE:-$build/photos}
runs=${1:-3}
all=${JOBS:-$(nproc)}
copies=${COPIES:-1}
worker_counts=${WORKERS:-1 $all}  # not "workers": timed sets that

photo_work "$cache" apt-get dpkg-deb djpeg
if [ "$copies" -gt 1 ]; then
    for f in "$work"/in/*; do
        c=2
        while [ "$c" -le "$copies" ]; do
            ln -s "$(readlink "$f")" "${f%.jpg}_$c.jpg"
            c=$((c + 1))
        done
    done
    echo "Each photograph $copies times: $(ls "$work"/in | wc -l) files"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLARO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target glaro-cli decode_floor >/dev/null
cli=$build/bin/glaro-cli
floor=$build/bin/decode_floor
if [ "${SET:-40}" = 400 ]; then
    rm -f "$work"/in/*
    gather_photos400 "$cache" "$work/in" "$cli"
fi
fast=no
"$cli" --help | grep -q -- '--fast' && fast=yes
have() {
    command -v "$1" >/dev/null && return 0
    echo "$1 is missing: its rows are left out (Debian: $2)"
    return 1
}
gm=no vips=no
case " ${PEERS-gm vips} " in *" gm "*) have gm graphicsmagick && gm=yes ;; esac
case " ${PEERS-gm vips} " in *" vips "*) have vipsthumbnail libvips-tools && vips=yes ;; esac

results=$work/results  # lines: run job contender workers seconds peak-KiB threads-per-process
: >"$results"

# timed RUN JOB CONTENDER WORKERS THREADS COMMAND...: runs the command on an empty output folder
# and notes its wall time and the peak resident memory of its largest process.
timed() {
    run=$1 job=$2 contender=$3 workers=$4 threads=$5
    shift 5
    rm -rf "$work/out"
    mkdir "$work/out"
    if ! /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
        echo "$contender ($job) failed:" >&2
        cat "$work/err" >&2
        exit 1
    fi
    echo "$run $job $contender $workers $(cat "$work/time") $threads" >>"$results"
}

run=1
while [ "$run" -le "$runs" ]; do
    echo "run $run of $runs"
    for job in half-jpeg size-jpeg fit256-jpeg; do
        case $job in
        half-jpeg) args="--percent 50" gmsize="50%" vsize= ;;
        size-jpeg) args="--size 800x600" gmsize="800x600!" vsize="800x600!" ;;
        fit256-jpeg) args="--fit 256x256" gmsize="256x256" vsize="256x256" ;;
        esac
        for w in $worker_counts; do
            timed "$run" "$job" floor "$w" "$w" "$floor" "$w" "$work"/in/*
            # shellcheck disable=SC2086
            timed "$run" "$job" glaro "$w" "$w" "$cli" --jobs "$w" $args --format jpeg --quality 85 \
                --no-html --no-rename --yes -o "$work/out" "$work/in"
            if [ "$fast" = yes ]; then
                # shellcheck disable=SC2086
                timed "$run" "$job" glaro-fast "$w" "$w" "$cli" --fast --jobs "$w" $args --format jpeg \
                    --quality 85 --no-html --no-rename --yes -o "$work/out" "$work/in"
            fi
            if [ "$gm" = yes ]; then
                timed "$run" "$job" gm "$w" "$w" env OMP_NUM_THREADS="$w" sh -c \
                    'for f in "$1"/in/*; do gm convert "$f" -resize "$2" -quality 85 "$1/out/${f##*/}" || exit 1; done' \
                    sh "$work" "$gmsize"
                if [ "$w" -gt 1 ]; then
                    timed "$run" "$job" gmx "$w" 1 sh -c \
                        'ls "$1"/in/* | OMP_NUM_THREADS=1 xargs -P "$3" -n 1 sh -c '"'"'gm convert "$3" -resize "$2" -quality 85 "$1/out/${3##*/}"'"'"' sh "$1" "$2"' \
                        sh "$work" "$gmsize" "$w"
                fi
            fi
            if [ "$job" = half-jpeg ]; then
                timed "$run" "$job" djcj "$w" 1 sh -c \
                    'ls "$1"/in/* | xargs -P "$2" -n 1 sh -c '"'"'djpeg "$2" | cjpeg -quality 85 -baseline >"$1/out/${2##*/}"'"'"' sh "$1"' \
                    sh "$work" "$w"
            fi
            if [ "$vips" = yes ] && [ -n "$vsize" ]; then
                timed "$run" "$job" vips "$w" "$w" env VIPS_CONCURRENCY="$w" \
                    vipsthumbnail --size "$vsize" -o "$work/out/%s.jpg[Q=85]" "$work"/in/*
                if [ "$w" -gt 1 ]; then
                    timed "$run" "$job" vipsx "$w" 1 sh -c \
                        'ls "$1"/in/* | VIPS_CONCURRENCY=1 xargs -P "$3" -n 4 vipsthumbnail --size "$2" -o "$1/out/%s.jpg[Q=85]"' \
                        sh "$work" "$vsize" "$w"
                fi
            fi
        done
    done
    run=$((run + 1))
done

echo
echo "Time over the decode floor's at the same workers in the same run (median, range of $runs"
echo "runs), median seconds, and the highest peak resident memory per worker."
echo
printf '%-12s %-11s %3s %7s %7s %7s %8s %8s\n' job contender W ratio min max seconds 'MiB/wkr'
awk '
    $3 == "floor" { floor[$1 " " $2 " " $4] = $5 }
    { key = $2 " " $3 " " $4; secs[key] = secs[key] " " $5
      m = $6 / $7; if (m > peak[key]) peak[key] = m; keys[key] = 1; fl[key] = fl[key] " " $1 }
    function sorted_median(list, out,   n, i, j, t) {
        n = split(substr(list, 2), out, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (out[j] < out[i]) { t = out[i]; out[i] = out[j]; out[j] = t }
        return n % 2 ? out[(n + 1) / 2] : (out[n / 2] + out[n / 2 + 1]) / 2
    }
    END {
        for (key in keys) {
            split(key, k, " ")
            n = split(substr(secs[key], 2), s, " ")
            split(substr(fl[key], 2), r, " ")
            list = ""
            for (i = 1; i <= n; i++) list = list " " s[i] / floor[r[i] " " k[1] " " k[3]]
            med = sorted_median(list, q)
            sm = sorted_median(secs[key], t)
            printf "%-12s %-11s %3d %7.2f %7.2f %7.2f %8.2f %8.0f\n", k[1], k[2], k[3], med, q[1], q[n], sm, peak[key] / 1024
        }
    }' "$results" | sort -k1,1 -k3,3n -k2,2
