#!/usr/bin/env bash
# Converts an archive tree on a Slurm cluster: lists the tree once, submits a job array
# of N tasks (iwpconv-array.sbatch, one shard each) and the merge step after it
# (iwpconv-check.sbatch). TREE, OUTDIR and WORKDIR must be on a file system that every
# node sees.
#
#   convert-archive.sh [-n N] [-w] TREE OUTDIR WORKDIR [IWPCONV OPTION...]
#
#   -n N   array tasks (default 8)
#   -w     wait for both jobs to finish; exit with the merge step's status
#
# WORKDIR receives inputs.list (the inputs, relative to TREE), manifests/ (one manifest
# per shard, and merged.jsonl) and logs/. Run it again with the same arguments to go on
# after an interruption: the list is made anew and every shard resumes from its manifest.
# Extra sbatch options (a partition, an account, a time limit) go in $SBATCH_OPTIONS.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tasks=8
wait=
while getopts n:w opt; do
  case $opt in
    n) tasks=$OPTARG ;;
    w) wait=--wait ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 3 ]; then
  echo "usage: convert-archive.sh [-n N] [-w] TREE OUTDIR WORKDIR [IWPCONV OPTION...]" >&2
  exit 2
fi
tree=$(realpath "$1")
outdir=$(realpath -m "$2")
work=$(realpath -m "$3")
shift 3
mkdir -p "$work/manifests" "$work/logs"

# The inputs relative to the tree root: the parts follow from these paths alone.
(cd "$tree" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/inputs.list.new"
mv "$work/inputs.list.new" "$work/inputs.list"

# shellcheck disable=SC2086 # SBATCH_OPTIONS is a list of options
array=$(sbatch --parsable ${SBATCH_OPTIONS:-} --array=1-"$tasks" --chdir="$tree" \
  --output="$work/logs/convert-%a.log" "$here/iwpconv-array.sbatch" \
  "$work/inputs.list" "$outdir" "$work/manifests" "$@")
array=${array%%;*}
echo "convert-archive: job array $array, $tasks tasks"
status=0
# shellcheck disable=SC2086
sbatch --parsable ${SBATCH_OPTIONS:-} $wait --dependency=afterany:"$array" --chdir="$tree" \
  --output="$work/logs/check.log" "$here/iwpconv-check.sbatch" \
  "$work/inputs.list" "$work/manifests" "$tasks" >"$work/check.jobid" || status=$?
echo "convert-archive: merge step $(cut -d';' -f1 "$work/check.jobid"); its report: $work/logs/check.log"
exit "$status"
