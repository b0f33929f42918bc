#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One shard of a glaro-cli run per array task. submit.sh sends it as --array=0-(N-1) with
# GLARO_SHARDS=N; a single task may be sent again the same way (GLARO_SHARDS=N sbatch --array=3 ...).
#SBATCH --job-name=glaro-shard
#SBATCH --output=glaro-shard-%A_%a.out
#SBATCH --ntasks=1
set -eu
: "${GLARO_INPUT:?set GLARO_INPUT to the input folder}"
: "${GLARO_OUTPUT:?set GLARO_OUTPUT to the output folder}"
: "${GLARO_REPORTS:?set GLARO_REPORTS to the folder for the shards reports}"
GLARO_SHARDS=${GLARO_SHARDS:-$SLURM_ARRAY_TASK_COUNT}
GLARO_OPTIONS=${GLARO_OPTIONS:-}
shard=$SLURM_ARRAY_TASK_ID
mkdir -p "$GLARO_REPORTS"
exec glaro-cli --existing skip $GLARO_OPTIONS --no-html --yes --shard "$shard/$GLARO_SHARDS" --report "$GLARO_REPORTS/shard-$shard.jsonl" -o "$GLARO_OUTPUT" "$GLARO_INPUT"
