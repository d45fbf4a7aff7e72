#!/usr/bin/env bash
# One archive tree converted four ways: iwpconv -j 1, iwpconv -j 8, the GNU parallel
# recipe (8 shards, on this machine and once more through --sshlogin) and the Slurm recipe (a job array of 8 tasks on a cluster this test
# starts). All four must give identical output trees, manifests that agree entry for
# entry (order aside) with the failures the tree calls for, and a merge check that
# passes; then the check must reject doctored sets of the Slurm shards' manifests.
#
#   archive_runs_test.sh IWPCONV IWPMANIFEST MAKE_ARCHIVE SOURCEDIR STATEDIR COUNT [slurm]
#
# STATEDIR (in the build tree) receives the tree, the outputs and the cluster's state.
# Without "slurm" the Slurm run is left out.
source "$(dirname "$0")/testlib.sh"
IWPCONV=$1 IWPMANIFEST=$2 make_archive=$3 sourcedir=$4 state=$5 count=$6 with_slurm=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
if [ "$with_slurm" = slurm ]; then
  source "$here/slurm_cluster.sh"
  source "$here/slurm_prerequisites.sh"
fi
export IWPCONV IWPMANIFEST
rm -rf "$state"
mkdir -p "$state"
scratch=$state/scratch
mkdir -p "$scratch"
trap '[ "$with_slurm" = slurm ] && slurm_cluster_stop' EXIT

tree=$state/tree
mkdir -p "$tree"
"$make_archive" "$tree" "$count" 13 "$state/kinds.tsv"
(cd "$tree" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$state/inputs.list"

start=$SECONDS
cd "$tree"
for jobs in 1 8; do
  expect_status 1 "$IWPCONV" --files-from "$state/inputs.list" -d "$state/out-j$jobs" -j "$jobs" -q \
    --manifest "$state/j$jobs.jsonl"
  echo "iwpconv -j $jobs: $((SECONDS - start)) s"
  start=$SECONDS
done

expect_status 0 "$sourcedir/contrib/parallel/convert-archive.sh" -n 8 "$tree" "$state/out-parallel" \
  "$state/work-parallel"
expect_in "$out" "8 manifests, $count inputs"
echo "GNU parallel: $((SECONDS - start)) s"
start=$SECONDS
# The same through parallel's --sshlogin path, with this machine (":") as the login.
expect_status 0 "$sourcedir/contrib/parallel/convert-archive.sh" -n 8 -S 4/: "$tree" "$state/out-sshlogin" \
  "$state/work-sshlogin"
echo "GNU parallel --sshlogin: $((SECONDS - start)) s"
start=$SECONDS

runs=("$state/j1.jsonl" "$state/out-j1" "$state/j8.jsonl" "$state/out-j8"
  "$state/work-parallel/manifests/merged.jsonl" "$state/out-parallel"
  "$state/work-sshlogin/manifests/merged.jsonl" "$state/out-sshlogin")
trees=(out-j8 out-parallel out-sshlogin)
if [ "$with_slurm" = slurm ]; then
  slurm_cluster_start "$state/slurm" 8 || fail "the cluster did not start"
  expect_status 0 "$sourcedir/contrib/slurm/convert-archive.sh" -n 8 -w "$tree" "$state/out-slurm" \
    "$state/work-slurm"
  grep -qF "8 manifests, $count inputs" "$state/work-slurm/logs/check.log" ||
    fail "the merge step said: $(cat "$state/work-slurm/logs/check.log")"
  slurm_cluster_stop
  echo "Slurm array: $((SECONDS - start)) s"
  runs+=("$state/work-slurm/manifests/merged.jsonl" "$state/out-slurm")
  trees+=(out-slurm)
fi

for other in "${trees[@]}"; do
  diff -r "$state/out-j1" "$state/$other" >"$scratch/diff" || fail "out-j1 and $other differ: $(head "$scratch/diff")"
done
python3 "$here/compare_runs.py" "$state/kinds.tsv" "${runs[@]}" || fail "the runs' manifests do not agree"

# Doctored sets of the last run's shard manifests: the check must reject each.
work=$state/work-$([ "$with_slurm" = slurm ] && echo slurm || echo parallel)
shards=("$work"/manifests/shard-{1..8}-of-8.jsonl)
check() { "$IWPMANIFEST" check --inputs "$work/inputs.list" "$@"; }
expect_status 0 check "${shards[@]}"
doctored=$scratch/doctored
rm -rf "$doctored" && mkdir -p "$doctored"
cp "${shards[@]}" "$doctored/"
d=("$doctored"/shard-{1..8}-of-8.jsonl)

sed -i 1d "${d[0]}"  # an input missing
expect_status 1 check "${d[@]}"
expect_in "$err" "is in the list of inputs but in no manifest"
cp "${shards[0]}" "${d[0]}"

head -1 "${d[1]}" >>"${d[2]}"  # an input converted twice, by two shards
expect_status 1 check "${d[@]}"
expect_in "$err" "is in two manifests"
cp "${shards[2]}" "${d[2]}"

line=$(grep -m1 '"status":"converted"' "${d[3]}")
sum=$(jq -r .output_sha256 <<<"$line")
sed -i "s/$sum/$(printf '%064d' 0)/" "${d[3]}"  # a checksum changed
expect_status 1 check "${d[@]}"
expect_in "$err" "the manifest says 0000000000000000"
cp "${shards[3]}" "${d[3]}"
expect_status 0 check "${d[@]}"
echo "archive runs: all agree; doctored manifests rejected"
