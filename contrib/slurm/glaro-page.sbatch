#!/bin/bash
# The gallery page of a sharded run, made from the shards' reports once every shard has ended
# (submit.sh sends it with --dependency=afterany on the array). It is written only from a whole
# set: a task that was killed or lost leaves its report without its end line, and the page job
# fails naming that shard.
#SBATCH --job-name=glaro-page
#SBATCH --output=glaro-page-%j.out
#SBATCH --ntasks=1
set -eu
: "${GLARO_OUTPUT:?set GLARO_OUTPUT to the output folder}"
: "${GLARO_REPORTS:?set GLARO_REPORTS to the folder for the shards reports}"
: "${GLARO_SHARDS:?set GLARO_SHARDS to the number of shards}"
GLARO_OPTIONS=${GLARO_OPTIONS:-}
GLARO_HTML=${GLARO_HTML:-1}
set --
i=0
while [ "$i" -lt "$GLARO_SHARDS" ]; do
    set -- "$@" "$GLARO_REPORTS/shard-$i.jsonl"
    i=$((i + 1))
done
exec glaro-cli $GLARO_OPTIONS --html "$GLARO_HTML" --gallery-from "$@" -o "$GLARO_OUTPUT"
