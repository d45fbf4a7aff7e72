#!/usr/bin/env bash
#SBATCH --job-name=iwpconv
#SBATCH --cpus-per-task=1
#SBATCH --requeue
# One task of a job array that converts an archive: array task K of N converts the K-th
# of N stable parts of the input list (iwpconv --shard K/N) and keeps its own manifest,
# MANIFESTS/shard-K-of-N.jsonl. It always resumes from that manifest, so a task that
# is requeued, or run again after a crash, converts only what is not done yet.
#
#   sbatch --array=1-N --chdir=TREE iwpconv-array.sbatch LIST OUTDIR MANIFESTS [IWPCONV OPTION...]
#
# LIST names the inputs relative to TREE, the tree root, one per line; every task reads
# all of it and takes its own part. OUTDIR and MANIFESTS are best given as absolute
# paths. The array's indices must form one range (1-N, or 0-7, ...). $IWPCONV names the
# converter if it is not on the PATH of the compute nodes.
#
# Exit status: iwpconv's, except that 1 (some documents failed to convert) counts as
# success here: each failure is in the manifest, and iwpconv-check.sbatch reports them.
set -euo pipefail

if [ $# -lt 3 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=1-N --chdir=TREE iwpconv-array.sbatch LIST OUTDIR MANIFESTS [IWPCONV OPTION...]" >&2
  exit 2
fi
list=$1 outdir=$2 manifests=$3
shift 3
k=$((SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN + 1))
n=$SLURM_ARRAY_TASK_COUNT
mkdir -p "$manifests" "$outdir"

status=0
"${IWPCONV:-iwpconv}" --files-from "$list" -d "$outdir" --shard "$k/$n" \
  --manifest "$manifests/shard-$k-of-$n.jsonl" --resume -j "${SLURM_CPUS_PER_TASK:-1}" "$@" || status=$?
if [ "$status" = 1 ]; then
  echo "iwpconv-array: shard $k of $n: some documents failed; see $manifests/shard-$k-of-$n.jsonl" >&2
  status=0
fi
exit "$status"
