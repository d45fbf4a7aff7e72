#!/usr/bin/env bash
# A batch killed with SIGKILL at random moments, several times, then resumed to the end:
# the outputs must be exactly those of a run that was never interrupted (no file
# missing, none extra, none different), and the manifest's last entry for each input
# must be true, agreeing with the uninterrupted run's and passing the merge check.
#
#   kill_resume_test.sh IWPCONV IWPMANIFEST MAKE_ARCHIVE STATEDIR COUNT KILLS SEED
source "$(dirname "$0")/testlib.sh"
iwpconv=$1 iwpmanifest=$2 make_archive=$3 state=$4 count=$5 kills=$6 seed=$7
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$state"
mkdir -p "$state"
scratch=$state
tree=$state/tree
mkdir -p "$tree"
"$make_archive" "$tree" "$count" "$seed" "$state/kinds.tsv"
(cd "$tree" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$state/inputs.list"
cd "$tree"

started=$(date +%s%N)
expect_status 1 "$iwpconv" --files-from "$state/inputs.list" -d "$state/reference" -j 4 -q \
  --manifest "$state/reference.jsonl"
# Kills land within the first quarter of what an uninterrupted run takes: a resumed run
# has less to do, and a kill after its end would test nothing.
window_ms=$((($(date +%s%N) - started) / 4000000 + 1))
echo "an uninterrupted run: $((window_ms * 4)) ms"

RANDOM=$seed
interrupted=0
run=("$iwpconv" --files-from "$state/inputs.list" -d "$state/out" -j 4 -q --manifest "$state/run.jsonl" --resume)
for ((k = 1; k <= kills; k++)); do
  "${run[@]}" 2>/dev/null &
  pid=$!
  delay_ms=$(((RANDOM * 32768 + RANDOM) % window_ms))
  sleep "$((delay_ms / 1000)).$(printf '%03d' $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  status=0
  wait "$pid" 2>/dev/null || status=$?
  lines=$( (wc -l <"$state/run.jsonl") 2>/dev/null || echo 0)
  left=$( (find "$state/out" -name '.*.iwpconv-*' 2>/dev/null || true) | wc -l)
  if [ "$status" = 137 ]; then
    interrupted=$((interrupted + 1))
    echo "kill $k: killed with $lines manifest lines and $left temporary files"
  else
    echo "kill $k: the run had ended (status $status)"
  fi
done
((interrupted >= 2)) || fail "only $interrupted kills landed before the run was done; make the tree larger"
expect_status 1 "${run[@]}"

diff -r "$state/reference" "$state/out" >"$state/diff" ||
  fail "the resumed outputs differ from the reference: $(head "$state/diff")"
"$iwpmanifest" check --inputs "$state/inputs.list" "$state/run.jsonl" >"$state/check" 2>&1 ||
  fail "the merge check rejects the resumed manifest: $(head "$state/check")"
python3 "$here/compare_runs.py" "$state/kinds.tsv" "$state/reference.jsonl" "$state/reference" \
  "$state/run.jsonl" "$state/out" || fail "the resumed manifest does not agree with the reference"
echo "kill and resume: $kills kills, then complete and exact"
