#!/usr/bin/env bash
# Checks that every tracked source file (C++, CMake, shell, Python, the recipes) carries the
# licence's SPDX line.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
while IFS= read -r -d '' f; do
    case "$f" in
    */corpus/*) continue ;;
    *.cpp | *.h | *.h.in | *.py | *.sh | *CMakeLists.txt | *.yaml | *.sbatch | .ci/run | debian/rules) ;;
    *) continue ;;
    esac
    grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' "$f" || missing+=("$f")
done < <(git ls-files -z)
if [ ${#missing[@]} -ne 0 ]; then
    echo "without the SPDX line (SPDX-License-Identifier: GPL-3.0-or-later):" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
echo "licence: every source file carries its SPDX line"
