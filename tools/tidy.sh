#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs clang-tidy with the project's .clang-tidy over the project's sources (not tests, which
# follow the test framework's idioms). Needs a configured build/ (its compile_commands.json and
# generated .ui headers): run ./dev.sh test or cmake --build build first.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || { echo "tidy: configure build/ first" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.cpp' | grep -v -e '/tests/' -e '^bench/' -e '/fuzz/')
run-clang-tidy -quiet -p build -j "$(nproc 2>/dev/null || echo 2)" "${files[@]}"
