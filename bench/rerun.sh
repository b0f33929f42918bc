#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Times a re-run with --existing skip over a folder whose outputs are all there, against the run
# that made them, on the 40 photographs of compare.sh (bench/photos.sh).
#
#   bench/rerun.sh [RUNS]   (default 3 paired runs; BUILD_DIR, PHOTO_CACHE and BENCH_TMP as in
#                            compare.sh; BASELINE_CLI=PATH adds another glaro-cli, e.g. a build of
#                            an older commit)
#
# In each run, for each glaro-cli one after the other: the first run converts the photographs
# (50 % as JPEG quality 85, one worker, --existing skip) into an empty folder, then the re-run
# goes over the same folder again with the same options. Prints per glaro-cli the median (and
# range) over the runs of the re-run's time divided by the first run's, as wall time and as CPU
# time (user + system), and the first run's median wall time.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/photos.sh"
build=${BUILD_DIR:-$root/build-bench}
cache=${PHOTO_CACHE:-$build/photos}
runs=${1:-3}

photo_work "$cache" djpeg apt-get dpkg-deb

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLARO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target glaro-cli >/dev/null
cli=$build/bin/glaro-cli

results=$work/results  # lines: run contender step wall-seconds cpu-seconds
: >"$results"

# pair RUN CONTENDER PROGRAM: the first run into an empty folder, then the re-run over it.
pair() {
    run=$1 contender=$2 program=$3
    rm -rf "$work/out"
    mkdir "$work/out"
    for step in first rerun; do
        if ! /usr/bin/time -f '%e %U %S' -o "$work/time" "$program" --jobs 1 --percent 50 \
            --format jpeg --quality 85 --no-html --no-rename --yes --existing skip \
            -o "$work/out" "$work/in" >/dev/null 2>"$work/err"; then
            echo "$contender ($step) failed:" >&2
            cat "$work/err" >&2
            exit 1
        fi
        read -r wall user sys <"$work/time"
        echo "$run $contender $step $wall $(awk "BEGIN{print $user + $sys}")" >>"$results"
    done
}

run=1
while [ "$run" -le "$runs" ]; do
    echo "run $run of $runs"
    pair "$run" glaro-cli "$cli"
    if [ -n "${BASELINE_CLI:-}" ]; then
        pair "$run" baseline-cli "$BASELINE_CLI"
    fi
    run=$((run + 1))
done

echo
echo "Re-run time as a multiple of the first run's (median of $runs runs, range)."
echo
printf '%-13s %-22s %-22s %s\n' contender 'wall ratio' 'CPU ratio' 'first run, s'
awk '
    function median(list,    n, r, i, j, t) {
        n = split(substr(list, 2), r, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
        lo = r[1]; hi = r[n]
        return n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
    }
    $3 == "first" { wall[$1 " " $2] = $4; cpu[$1 " " $2] = $5; firsts[$2] = firsts[$2] " " $4; next }
    {
        key = $1 " " $2
        wr[$2] = wr[$2] " " $4 / wall[key]
        cr[$2] = cr[$2] " " ($5 / (cpu[key] > 0 ? cpu[key] : 1))
        names[$2] = 1
    }
    END {
        for (name in names) {
            w = median(wr[name]); wlo = lo; whi = hi
            c = median(cr[name]); clo = lo; chi = hi
            f = median(firsts[name])
            printf "%-13s %-22s %-22s %.1f\n", name, sprintf("%.3fx (%.3f-%.3f)", w, wlo, whi),
                sprintf("%.3fx (%.3f-%.3f)", c, clo, chi), f
        }
    }' "$results" | sort
