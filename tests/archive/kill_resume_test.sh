#!/usr/bin/env bash
# A batch killed with SIGKILL at random moments, several times, then resumed to the end:
# the outputs must be exactly those of a run that was never interrupted (no file
# missing, none extra, none different), and the manifest's last entry for each input
# must be true, agreeing with the uninterrupted run's and passing the merge check.
#
#   kill_resume_test.sh BINDIR STATEDIR COUNT KILLS SEED
source "$(dirname "$0")/testlib.sh"
bindir=$1 state=$2 count=$3 kills=$4 seed=$5
here=$(cd "$(dirname "$0")" && pwd)
iwpconv=$bindir/iwpconv
rm -rf "$state"
mkdir -p "$state"
scratch=$state
tree=$state/tree
mkdir -p "$tree"
"$bindir/make_archive" "$tree" "$count" "$seed" "$state/kinds.tsv"
(cd "$tree" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$state/inputs.list"
cd "$tree"

expect_status 1 "$iwpconv" --files-from "$state/inputs.list" -d "$state/reference" -j 4 -q \
  --manifest "$state/reference.jsonl"

RANDOM=$seed
interrupted=0
run=("$iwpconv" --files-from "$state/inputs.list" -d "$state/out" -j 4 -q --manifest "$state/run.jsonl" --resume)
for ((k = 1; k <= kills; k++)); do
  "${run[@]}" 2>/dev/null &
  pid=$!
  # Anywhere from the start to well into the batch.
  sleep "0.$(printf '%03d' $((RANDOM % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  lines=$( (wc -l <"$state/run.jsonl") 2>/dev/null || echo 0)
  echo "kill $k: the manifest had $lines lines"
  if ((lines < count)); then interrupted=$((interrupted + 1)); fi
done
((interrupted > 0)) || fail "no kill landed before the batch was done; make the tree larger"
expect_status 1 "${run[@]}"

diff -r "$state/reference" "$state/out" >"$state/diff" ||
  fail "the resumed outputs differ from the reference: $(head "$state/diff")"
"$bindir/iwpmanifest" check --inputs "$state/inputs.list" "$state/run.jsonl" >"$state/check" 2>&1 ||
  fail "the merge check rejects the resumed manifest: $(head "$state/check")"
python3 "$here/compare_runs.py" "$state/kinds.tsv" "$state/reference.jsonl" "$state/reference" \
  "$state/run.jsonl" "$state/out" || fail "the resumed manifest does not agree with the reference"
echo "kill and resume: $kills kills, then complete and exact"
