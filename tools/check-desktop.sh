#!/usr/bin/env bash
# Checks what glaro gives the desktop and the distribution, over a configured and built folder
# (default build/): the desktop entry, the AppStream metainfo, the manual pages (the generated
# glaro-cli page included), and that no program carries a RUNPATH.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

desktop-file-validate "$build/converter/window/glaro.desktop"
appstreamcli validate --no-net --pedantic resources/org.glaro.glaro.metainfo.xml

pages=(docs/man/glaro.1 docs/man/glaro-sign.1 "$build/docs/man/glaro-cli.1")
for page in "${pages[@]}"; do
    # man prints its warnings on stderr; any of them fails the check.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page:" >&2
        echo "$warnings" >&2
        exit 1
    fi
done

for program in "$build"/bin/glaro "$build"/bin/glaro-cli "$build"/bin/Update; do
    [ -e "$program" ] || continue
    if readelf -d "$program" | grep -Eq 'RUNPATH|RPATH'; then
        echo "$program carries a search path of its own:" >&2
        readelf -d "$program" | grep -E 'RUNPATH|RPATH' >&2
        exit 1
    fi
done
echo "desktop entry, metainfo, ${#pages[@]} manual pages and the programs' links: fine"
