#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# ./dev.sh run   installs what is missing, builds everything and starts glaro
# ./dev.sh test  installs what is missing, builds everything and runs every test,
#                then runs the toolkit-free libraries' tests again under ASan and UBSan
set -euo pipefail
cd "$(dirname "$0")"

case "${1:-}" in
run | test) tools/setup-deps.sh "$1" ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

jobs=$(nproc 2>/dev/null || echo 2)

build() {  # build DIR [cmake options...]; warnings are errors here
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DGLARO_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
run)
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cd build/bin  # the run folder: the programs and the three gallery templates
    if [ ! -x ./glaro ]; then
        echo "glaro was not built" >&2
        exit 1
    fi
    exec ./glaro
    ;;
test)
    tools/check-format.sh
    tools/check-spdx.sh
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DGLARO_WITH_QT=OFF -DPROJ_SANITIZE=address,undefined
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-asan -L core --output-on-failure -j "$jobs" --timeout 600
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
