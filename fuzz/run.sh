#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the fuzz entries of fuzz/ with libFuzzer (clang, ASan and UBSan).
#
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]   one entry, e.g. fuzz/run.sh url 300
#   fuzz/run.sh all SECONDS [libFuzzer options...]      every entry in turn, SECONDS each
#   fuzz/run.sh list                                     the entries
#
# Builds the entries in build-fuzz/ with clang. New inputs are collected in
# build-fuzz/corpus/TARGET/ and, at the end, those that reach code the corpus did not reach are
# merged into fuzz/corpus/TARGET/ (commit them). fuzz/dict/TARGET.dict is used when it exists.
# A failing input is minimised into fuzz/corpus/TARGET/crash-* (commit it with the fix: the
# replay tests of ./dev.sh test run it from then on) and the script exits with status 1.
#
# clang and its libFuzzer runtime are only needed here (./dev.sh test replays the corpora with the
# normal compiler), so this script, not tools/setup-deps.sh, checks for them and installs them.
# The build includes the Qt libraries (picture loading and glaro-cli's options have entries):
# tools/setup-deps.sh installs Qt. The toolkit itself is not instrumented; the project's code is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
entries=(url manifest updater_args imaging settings gallery exif extra_settings colour metadata png gif bmp webp
    picture cli_options reports heif_reader avif_reader tiff_reader jxl_reader raw_reader)

usage() {
    echo "usage: $0 TARGET|all SECONDS [libFuzzer options...]   (TARGET: ${entries[*]})" >&2
    exit 2
}

if [ "${1:-}" = list ]; then
    printf '%s\n' "${entries[@]}"
    exit 0
fi
[ $# -ge 2 ] || usage
target=$1
seconds=$2
shift 2
[[ $seconds =~ ^[0-9]+$ ]] || usage
if [ "$target" = all ]; then
    selected=("${entries[@]}")
elif [[ " ${entries[*]} " == *" $target "* ]]; then
    selected=("$target")
else
    usage
fi

# clang and the libFuzzer runtime of its version (Debian 12: clang 14, libclang-rt-14-dev).
fuzzer_runtime() {
    local dir
    dir=$(clang -print-resource-dir 2>/dev/null) || return 1
    [ -f "$dir/lib/linux/libclang_rt.fuzzer-x86_64.a" ] || [ -f "$dir/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ]
}
install_packages() {
    local sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || {
            echo "fuzz: install $* (as root) and run again" >&2
            exit 1
        }
        sudo_cmd=(sudo)
    fi
    echo "fuzz: installing $* for the libFuzzer build" >&2
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@"
}
if ! command -v clang++ >/dev/null; then
    install_packages clang
fi
if ! fuzzer_runtime; then
    major=$(clang -dumpversion | cut -d. -f1)
    install_packages "libclang-rt-$major-dev"
    fuzzer_runtime || {
        echo "fuzz: clang's libFuzzer runtime (libclang_rt.fuzzer) is still missing" >&2
        exit 1
    }
fi

build=$root/build-fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DGLARO_FUZZ=ON -DGLARO_WITH_QT=ON -DGLARO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${selected[@]/#/fuzz_}"

# The settings, gallery, picture and cli_options entries write a file or two per input: keep
# them in memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
# The picture entry uses the toolkit's image readers, which need no display.
export QT_QPA_PLATFORM=offscreen

status=0
for entry in "${selected[@]}"; do
    work=$build/corpus/$entry
    artifacts=$build/artifacts/$entry
    log=$build/logs/$entry.log
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    common=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/")
    [ -f "$root/fuzz/dict/$entry.dict" ] && common+=(-dict="$root/fuzz/dict/$entry.dict")
    # A store file has ten slots of 2291 bytes: let inputs grow past them.
    [ "$entry" = settings ] && common+=(-max_len=23000)
    echo "fuzz: $entry for ${seconds}s (log: $log)"
    set +e
    nice -n 10 "$build/fuzz/fuzz_$entry" -max_total_time="$seconds" -print_final_stats=1 "${common[@]}" "$@" "$work" "$root/fuzz/corpus/$entry" \
        >"$log" 2>&1
    result=$?
    set -e
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
    # Inputs that add coverage go into the repository's corpus.
    nice -n 10 "$build/fuzz/fuzz_$entry" -set_cover_merge=1 "${common[@]}" "$root/fuzz/corpus/$entry" "$work" \
        >>"$log" 2>&1 || true
    if [ $result -ne 0 ]; then
        status=1
        for crash in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
            [ -f "$crash" ] || continue
            small=$root/fuzz/corpus/$entry/$(basename "$crash")
            nice -n 10 "$build/fuzz/fuzz_$entry" -minimize_crash=1 -max_total_time=60 \
                -exact_artifact_path="$small" "$crash" >>"$log" 2>&1 || true
            [ -f "$small" ] || cp "$crash" "$small"
            echo "fuzz: $entry failed; input: $small (see $log)" >&2
        done
    fi
done
exit $status
