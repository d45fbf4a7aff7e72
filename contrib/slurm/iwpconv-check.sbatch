#!/usr/bin/env bash
#SBATCH --job-name=iwpconv-check
# The merge step after a job array of iwpconv-array.sbatch: checks the N shards'
# manifests together (every listed input in exactly one of them, no output claimed
# twice, every input and output still with the checksums recorded) and writes the
# entries that hold, sorted by input, to MANIFESTS/merged.jsonl.
#
#   sbatch --dependency=afterany:ARRAYJOB --chdir=TREE iwpconv-check.sbatch LIST MANIFESTS N
#
# Exit status: iwpmanifest's: 0 the manifests agree, 1 they do not (each problem in the
# job's log). Documents that failed to convert are counted in the summary line.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: sbatch --dependency=afterany:ARRAYJOB --chdir=TREE iwpconv-check.sbatch LIST MANIFESTS N" >&2
  exit 2
fi
list=$1 manifests=$2 n=$3
shards=()
for ((k = 1; k <= n; k++)); do shards+=("$manifests/shard-$k-of-$n.jsonl"); done
exec "${IWPMANIFEST:-iwpmanifest}" check --inputs "$list" --merged "$manifests/merged.jsonl" "${shards[@]}"
