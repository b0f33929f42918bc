#!/bin/bash
# Sends a sharded glaro-cli run to Slurm: an array of GLARO_SHARDS tasks (glaro-shard.sbatch),
# then, unless GLARO_HTML is empty, the page job (glaro-page.sbatch) that waits for all of them
# to end, well or not (the page is written only from a whole set of reports).
# Prints the array's job id and then the page job's id, one a line. Extra arguments go to both
# sbatch calls (e.g. --partition=NAME). The folders must be the same paths on every node.
set -euo pipefail
: "${GLARO_INPUT:?set GLARO_INPUT to the input folder}"
: "${GLARO_OUTPUT:?set GLARO_OUTPUT to the output folder}"
: "${GLARO_REPORTS:?set GLARO_REPORTS to the folder for the shards reports}"
: "${GLARO_SHARDS:?set GLARO_SHARDS to the number of shards}"
export GLARO_INPUT GLARO_OUTPUT GLARO_REPORTS GLARO_SHARDS
export GLARO_OPTIONS=${GLARO_OPTIONS:-}
export GLARO_HTML=${GLARO_HTML-1}
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$GLARO_REPORTS"
array=$(sbatch --parsable --array="0-$((GLARO_SHARDS - 1))" "$@" "$here/glaro-shard.sbatch")
array=${array%%;*}  # "id;cluster" on a federation
echo "$array"
if [ -n "$GLARO_HTML" ]; then
    page=$(sbatch --parsable --dependency="afterany:$array" "$@" "$here/glaro-page.sbatch")
    echo "${page%%;*}"
fi
