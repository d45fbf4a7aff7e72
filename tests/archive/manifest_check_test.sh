#!/usr/bin/env bash
# The merge check on a small batch made by hand: it accepts the honest set of shard
# manifests, and rejects each doctored one, naming the input that is wrong.
#   manifest_check_test.sh IWPMANIFEST
source "$(dirname "$0")/testlib.sh"
iwpmanifest=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

mkdir -p in/a in/b out/a out/b
for name in a/1 a/2 a/3 b/4 b/5 b/6; do
  echo "text of $name" >"in/$name.iwp"
  tr a-z A-Z <"in/$name.iwp" >"out/$name.txt"
done
echo "not a document" >in/b/7.iwp
find in -name '*.iwp' | sort >inputs.list
for name in a/1 a/2 a/3; do manifest_line "in/$name.iwp" "out/$name.txt"; done >s1.jsonl
for name in b/4 b/5 b/6; do manifest_line "in/$name.iwp" "out/$name.txt"; done >s2.jsonl
jq -cn --arg in in/b/7.iwp --arg sha "$(sha256sum <in/b/7.iwp | cut -c1-64)" \
  '{input:$in, input_size:15, input_sha256:$sha, output:null, status:"failed", error:"not a Wang IWP document"}' >>s2.jsonl

expect_status 0 "$iwpmanifest" check --inputs inputs.list --merged merged.jsonl s1.jsonl s2.jsonl
expect_in "$out" "2 manifests, 7 inputs: 6 converted, 0 converted with warnings, 1 failed, 0 skipped; they agree"
[ "$(jq -r .input merged.jsonl)" = "$(cat inputs.list)" ] || fail "the merged manifest is not every input, sorted"

# A resumed shard: an earlier failure, then the conversion; the last entry holds.
{ jq -c '.status="failed" | .output=null' <<<"$(head -1 s1.jsonl)"; cat s1.jsonl; } >s1-resumed.jsonl
expect_status 0 "$iwpmanifest" check --inputs inputs.list s1-resumed.jsonl s2.jsonl
# A torn last line, from a writer killed in the middle of it, is ignored.
{ cat s1.jsonl; head -c 40 s2.jsonl; } >s1-torn.jsonl
expect_status 0 "$iwpmanifest" check --inputs inputs.list s1-torn.jsonl s2.jsonl
expect_in "$err" "s1-torn.jsonl: a torn last line"

# Doctored sets.
sed 2d s1.jsonl >missing.jsonl
expect_status 1 "$iwpmanifest" check --inputs inputs.list missing.jsonl s2.jsonl
expect_in "$err" "in/a/2.iwp: is in the list of inputs but in no manifest"

{ cat s2.jsonl; sed -n 3p s1.jsonl; } >twice.jsonl
expect_status 1 "$iwpmanifest" check --inputs inputs.list s1.jsonl twice.jsonl
expect_in "$err" "in/a/3.iwp: is in two manifests, s1.jsonl and twice.jsonl"
expect_status 1 "$iwpmanifest" check --no-verify s1.jsonl twice.jsonl

jq -c 'if .input == "in/b/5.iwp" then .output_sha256 = ("0" * 64) else . end' s2.jsonl >outsum.jsonl
expect_status 1 "$iwpmanifest" check s1.jsonl outsum.jsonl
expect_in "$err" "in/b/5.iwp: its output out/b/5.txt has SHA-256 $(sha256sum <out/b/5.txt | cut -c1-64), the manifest says 0000"
expect_status 0 "$iwpmanifest" check --no-verify s1.jsonl outsum.jsonl

jq -c 'if .input == "in/a/1.iwp" then .input_sha256 = ("f" * 64) else . end' s1.jsonl >insum.jsonl
expect_status 1 "$iwpmanifest" check insum.jsonl s2.jsonl
expect_in "$err" "in/a/1.iwp: its input in/a/1.iwp has SHA-256"

jq -c 'if .input == "in/a/2.iwp" then .output = "out/a/1.txt" else . end' s1.jsonl >claimed.jsonl
expect_status 1 "$iwpmanifest" check --no-verify claimed.jsonl s2.jsonl
expect_in "$err" "out/a/1.txt: is claimed as the output of both in/a/1.iwp and in/a/2.iwp"

echo "a line added by hand" >>extra.jsonl
expect_status 1 "$iwpmanifest" check extra.jsonl
expect_in "$err" "extra.jsonl: line 1: not a JSON object"

# An output changed on disk after the run, and one gone.
echo changed >out/a/3.txt
rm out/b/6.txt
expect_status 1 "$iwpmanifest" check --inputs inputs.list s1.jsonl s2.jsonl
expect_in "$err" "in/a/3.iwp: its output out/a/3.txt has SHA-256"
expect_in "$err" "in/b/6.iwp: its output cannot be read back"

expect_status 2 "$iwpmanifest" check
expect_status 2 "$iwpmanifest" merge s1.jsonl
echo "manifest check: all cases passed"
