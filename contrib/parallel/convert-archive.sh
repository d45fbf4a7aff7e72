#!/usr/bin/env bash
# Converts an archive tree with GNU parallel, on this machine or, with -S, on several
# machines that see the same file system: one job per shard, each with its own
# manifest, then the merge check over all of them.
#
#   convert-archive.sh [-n SHARDS] [-S SSHLOGINS] TREE OUTDIR WORKDIR [IWPCONV OPTION...]
#
#   -n SHARDS     parts of the input list, one parallel job each (default: 4 per core)
#   -S SSHLOGINS  handed to parallel --sshlogin, e.g. "8/node1,8/node2,:" (":" is this
#                 machine); TREE, OUTDIR, WORKDIR and iwpconv must have the same paths
#                 on every machine
#
# WORKDIR receives inputs.list (the inputs, relative to TREE) and manifests/ (one per
# shard, and merged.jsonl). Run it again with the same arguments to go on after an
# interruption: every shard resumes from its manifest. $IWPCONV and $IWPMANIFEST name
# the programs when they are not on the PATH.
#
# Exit status: the merge check's: 0 when the manifests agree (documents that failed to
# convert are counted in its summary), 1 when they do not.
set -euo pipefail

shards=$((4 * $(nproc)))
sshlogin=
while getopts n:S: opt; do
  case $opt in
    n) shards=$OPTARG ;;
    S) sshlogin=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 3 ]; then
  echo "usage: convert-archive.sh [-n SHARDS] [-S SSHLOGINS] TREE OUTDIR WORKDIR [IWPCONV OPTION...]" >&2
  exit 2
fi
tree=$(realpath "$1")
outdir=$(realpath -m "$2")
work=$(realpath -m "$3")
shift 3
iwpconv=${IWPCONV:-iwpconv}
mkdir -p "$work/manifests" "$outdir"

(cd "$tree" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/inputs.list.new"
mv "$work/inputs.list.new" "$work/inputs.list"

where=()
[ -n "$sshlogin" ] && where=(--sshlogin "$sshlogin" --workdir "$tree")
cd "$tree"
# Exit status 1 from iwpconv means some documents failed, which the manifests record;
# parallel counts such jobs, and the check below tells what matters.
seq "$shards" | parallel --quote --halt never "${where[@]}" \
  "$iwpconv" --files-from "$work/inputs.list" -d "$outdir" --shard "{}/$shards" \
  --manifest "$work/manifests/shard-{}-of-$shards.jsonl" --resume -j 1 -q "$@" || true

manifests=()
for ((k = 1; k <= shards; k++)); do manifests+=("$work/manifests/shard-$k-of-$shards.jsonl"); done
exec "${IWPMANIFEST:-iwpmanifest}" check --inputs "$work/inputs.list" --merged "$work/manifests/merged.jsonl" \
  "${manifests[@]}"
