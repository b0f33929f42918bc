#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Times one run that makes three outputs of each photograph (--variant, one decode per picture)
# against three separate runs that make one output each, on the 40 photographs of compare.sh
# (bench/photos.sh).
#
#   bench/variants.sh [RUNS]   (default 3 paired runs; BUILD_DIR, PHOTO_CACHE and BENCH_TMP as in
#                               compare.sh; JOBS: the workers of every run, default "1 4")
#
# The three outputs: fitted inside 1920x1920, 800x800 and 200x200, JPEG quality 85. In each run,
# for each worker count one after the other: the one run of three variants, then the three runs
# of one size each (their times added). The outputs of both are compared byte for byte. Prints
# per worker count the median (and range) over the runs of the one run's time divided by the
# three runs' time, as wall time and as CPU time (user + system), and the three runs' median wall
# time.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/photos.sh"
build=${BUILD_DIR:-$root/build-bench}
cache=${PHOTO_CACHE:-$build/photos}
runs=${1:-3}
jobs_list=${JOBS:-1 4}

photo_work "$cache" djpeg apt-get dpkg-deb

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLARO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target glaro-cli >/dev/null
cli=$build/bin/glaro-cli
sizes="1920x1920 800x800 200x200"

results=$work/results  # lines: run jobs step wall-seconds cpu-seconds
: >"$results"

# timed RUN JOBS STEP OUT ARGS...: one glaro-cli run into the empty folder OUT.
timed() {
    run=$1 jobs=$2 step=$3 out=$4
    shift 4
    rm -rf "$out"
    mkdir -p "$out"
    if ! /usr/bin/time -f '%e %U %S' -o "$work/time" "$cli" --jobs "$jobs" --format jpeg \
        --quality 85 --no-html --no-rename --yes "$@" -o "$out" "$work/in" >/dev/null \
        2>"$work/err"; then
        echo "$step failed:" >&2
        cat "$work/err" >&2
        exit 1
    fi
    read -r wall user sys <"$work/time"
    echo "$run $jobs $step $wall $(awk "BEGIN{print $user + $sys}")" >>"$results"
}

run=1
while [ "$run" -le "$runs" ]; do
    echo "run $run of $runs"
    for jobs in $jobs_list; do
        set --
        for size in $sizes; do
            set -- "$@" --variant "fit=$size,folder=$size"
        done
        timed "$run" "$jobs" one "$work/one" "$@"
        for size in $sizes; do
            timed "$run" "$jobs" three "$work/three/$size" --fit "$size"
        done
        # The same files either way.
        if ! diff -r "$work/one" "$work/three" >/dev/null; then
            echo "the run of variants wrote other files than the three runs" >&2
            exit 1
        fi
    done
    run=$((run + 1))
done

echo
echo "One run of three variants as a multiple of three runs of one (median of $runs runs, range)."
echo
printf '%-6s %-22s %-22s %s\n' jobs 'wall ratio' 'CPU ratio' 'three runs, s'
awk '
    function median(list,    n, r, i, j, t) {
        n = split(substr(list, 2), r, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
        lo = r[1]; hi = r[n]
        return n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
    }
    $3 == "one" { wall1[$1 " " $2] = $4; cpu1[$1 " " $2] = $5; keys[$1 " " $2] = $2; next }
    { wall3[$1 " " $2] += $4; cpu3[$1 " " $2] += $5 }
    END {
        for (key in keys) {
            j = keys[key]
            wr[j] = wr[j] " " wall1[key] / wall3[key]
            cr[j] = cr[j] " " cpu1[key] / (cpu3[key] > 0 ? cpu3[key] : 1)
            t3[j] = t3[j] " " wall3[key]
        }
        for (j in wr) {
            w = median(wr[j]); wlo = lo; whi = hi
            c = median(cr[j]); clo = lo; chi = hi
            t = median(t3[j])
            printf "%-6s %-22s %-22s %.1f\n", j, sprintf("%.3fx (%.3f-%.3f)", w, wlo, whi),
                sprintf("%.3fx (%.3f-%.3f)", c, clo, chi), t
        }
    }' "$results" | sort -n
