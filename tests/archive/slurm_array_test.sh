#!/usr/bin/env bash
# The cluster harness itself: a single-node Slurm cluster comes up, runs a job array of
# 8 tasks, each sees its own index and the array's size, and the cluster goes down.
#   slurm_array_test.sh STATE_DIR
source "$(dirname "$0")/testlib.sh"
source "$(dirname "$0")/slurm_cluster.sh"
source "$(dirname "$0")/slurm_prerequisites.sh"
state=$1
scratch=$(mktemp -d)
trap 'slurm_cluster_stop; rm -rf "$scratch"' EXIT
slurm_cluster_start "$state" 8 || fail "the cluster did not start"

timeout 120 sbatch --wait --quiet --array=1-8 --output="$scratch/task-%a.out" \
  --wrap 'echo "task $SLURM_ARRAY_TASK_ID of $SLURM_ARRAY_TASK_COUNT on $SLURMD_NODENAME"' ||
  { slurm_cluster_logs; fail "the job array did not complete"; }
for k in $(seq 8); do
  [ "$(cat "$scratch/task-$k.out")" = "task $k of 8 on $(hostname -s)" ] ||
    fail "task $k wrote: $(cat "$scratch/task-$k.out" 2>&1)"
done
[ "$(ls "$scratch" | wc -l)" = 8 ] || fail "not exactly 8 task outputs: $(ls "$scratch")"
echo "slurm harness: 8 array tasks ran"
