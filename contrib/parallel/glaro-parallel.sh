#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A sharded glaro-cli run with GNU Parallel: GLARO_SHARDS shards, as many at once as Parallel
# runs (here, or over ssh with GLARO_SSHLOGIN, e.g. ":,node1,node2"; every machine must see the
# folders at the same paths and have glaro-cli on its PATH), then the gallery page from their
# reports once every shard has ended well (GLARO_HTML empty: no page). Extra arguments go to
# parallel (e.g. --jobs 4). Exit status: that of the first step that did not end well.
set -euo pipefail
: "${GLARO_INPUT:?set GLARO_INPUT to the input folder}"
: "${GLARO_OUTPUT:?set GLARO_OUTPUT to the output folder}"
: "${GLARO_REPORTS:?set GLARO_REPORTS to the folder for the shards reports}"
: "${GLARO_SHARDS:?set GLARO_SHARDS to the number of shards}"
GLARO_OPTIONS=${GLARO_OPTIONS:-}
GLARO_HTML=${GLARO_HTML-1}

mkdir -p "$GLARO_REPORTS"
# -q hands each word to the shard's shell as it is, also through ssh; {} is the shard's index.
parallel -q --will-cite ${GLARO_SSHLOGIN:+--sshlogin "$GLARO_SSHLOGIN"} "$@" \
    glaro-cli --existing skip $GLARO_OPTIONS --no-html --yes --shard "{}/$GLARO_SHARDS" --report "$GLARO_REPORTS/shard-{}.jsonl" -o "$GLARO_OUTPUT" "$GLARO_INPUT" \
    ::: $(seq 0 $((GLARO_SHARDS - 1)))

[ -n "$GLARO_HTML" ] || exit 0
set --
i=0
while [ "$i" -lt "$GLARO_SHARDS" ]; do
    set -- "$@" "$GLARO_REPORTS/shard-$i.jsonl"
    i=$((i + 1))
done
exec glaro-cli $GLARO_OPTIONS --html "$GLARO_HTML" --gallery-from "$@" -o "$GLARO_OUTPUT"
