#!/usr/bin/env bash
# iwpconv's batch options from the command line: their usage errors, what the manifest
# records (skipped outputs too), what --resume converts again and what it leaves, the
# temporaries of a killed run, and shards that split a list into disjoint parts.
#   iwpconv_batch_test.sh IWPCONV IWPMANIFEST MAKE_ARCHIVE
source "$(dirname "$0")/testlib.sh"
iwpconv=$1 iwpmanifest=$2 make_archive=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree"
"$make_archive" "$scratch/tree" 60 7 "$scratch/kinds.tsv"
cd "$scratch/tree"
find . -type f -printf '%P\n' | LC_ALL=C sort >../list
good=$(awk -F'\t' '$2 == "good" { print $1; exit }' ../kinds.tsv)
other=$(awk -F'\t' '$2 == "good" { n++; if (n == 2) { print $1; exit } }' ../kinds.tsv)
foreign=$(awk -F'\t' '$2 == "foreign" { print $1; exit }' ../kinds.tsv)
target=../out/${good%.iwp}.txt

# Usage errors.
expect_status 2 "$iwpconv" --resume -d ../out "$good"
expect_in "$err" "--resume needs --manifest FILE"
for shard in 0/8 9/8 8 x/y 1/0; do
  expect_status 2 "$iwpconv" --shard "$shard" -d ../out "$good"
  expect_in "$err" "--shard"
done
expect_status 1 "$iwpconv" --manifest ../no/such/dir/m.jsonl -d ../out "$good"
expect_in "$err" "cannot open the manifest"
[ ! -e "$target" ] || fail "a run without its manifest converted anyway"

# One line per input, with what happened to it.
expect_status 1 "$iwpconv" -q -d ../out --manifest ../m.jsonl "$good" "$foreign"
[ "$(wc -l <../m.jsonl)" = 2 ] || fail "not one line per input: $(cat ../m.jsonl)"
line=$(jq -c --arg in "$good" 'select(.input == $in)' ../m.jsonl)
[ "$(jq -r .status <<<"$line")" = converted ] || fail "$line"
[ "$(jq -r .output <<<"$line")" = "$target" ] || fail "$line"
[ "$(jq -r .output_sha256 <<<"$line")" = "$(sha256sum <"$target" | cut -c1-64)" ] || fail "$line"
[ "$(jq -r .input_sha256 <<<"$line")" = "$(sha256sum <"$good" | cut -c1-64)" ] || fail "$line"
[ "$(jq -r .input_size <<<"$line")" = "$(stat -c %s "$good")" ] || fail "$line"
[ "$(jq -r '.characters > 0 and .text_streams > 0' <<<"$line")" = true ] || fail "$line"
expect_in "$(jq -r .tool_version <<<"$line")" "iwpconv "
expect_in "$(jq -r .filter_version <<<"$line")" "iwpfilter format 1025, built "
line=$(jq -c --arg in "$foreign" 'select(.input == $in)' ../m.jsonl)
[ "$(jq -r '.status + " " + (.output | tostring)' <<<"$line")" = "failed null" ] || fail "$line"
expect_in "$(jq -r .error <<<"$line")" "not a Wang IWP document"

# An output that is there already, without --force or --resume: kept, and recorded so.
expect_status 0 "$iwpconv" -q -d ../out --manifest ../m.jsonl "$good"
line=$(tail -1 ../m.jsonl)
[ "$(jq -r .status <<<"$line")" = skipped ] || fail "$line"
[ "$(jq -r .output_sha256 <<<"$line")" = "$(sha256sum <"$target" | cut -c1-64)" ] || fail "$line"

# --resume: the skipped input converts again; then nothing is left to do.
expect_status 0 "$iwpconv" -d ../out --manifest ../m.jsonl --resume "$good"
expect_in "$err" "1 file: 1 converted"  # the skipped entry is converted again...
expect_status 0 "$iwpconv" -d ../out --manifest ../m.jsonl --resume "$good"
expect_in "$err" "1 file: 1 done before, 0 converted"  # ...and is then done
lines=$(wc -l <../m.jsonl)
# A changed output, a missing output, a changed input: each converts again.
echo clobbered >"$target"
expect_status 0 "$iwpconv" -q -d ../out --manifest ../m.jsonl --resume "$good"
[ "$(wc -l <../m.jsonl)" = $((lines + 1)) ] || fail "a changed output was not converted again"
rm "$target"
expect_status 0 "$iwpconv" -q -d ../out --manifest ../m.jsonl --resume "$good"
[ -f "$target" ] || fail "a missing output was not converted again"
cp "$other" "$good"
expect_status 0 "$iwpconv" -q -d ../out --manifest ../m.jsonl --resume "$good"
[ "$(tail -1 ../m.jsonl | jq -r .input_sha256)" = "$(sha256sum <"$other" | cut -c1-64)" ] ||
  fail "a changed input was not converted again"
"$iwpmanifest" check ../m.jsonl >/dev/null || fail "the manifest does not check"

# Temporaries a killed run left: removed beside the outputs converted again, only there.
dir=$(dirname "$target")
name=$(basename "$target")
touch "$dir/.$name.iwpconv-AbC123" "$dir/.$name.iwpconv-toolong1" "$dir/.other.txt.iwpconv-XyZ789"
rm "$target"
expect_status 0 "$iwpconv" -q -d ../out --manifest ../m.jsonl --resume "$good"
[ ! -e "$dir/.$name.iwpconv-AbC123" ] || fail "a leftover temporary file stayed"
[ -e "$dir/.$name.iwpconv-toolong1" ] && [ -e "$dir/.other.txt.iwpconv-XyZ789" ] ||
  fail "a file that is no leftover of this target was removed"

# Shards: each input in exactly one part, the same whatever the order of the list.
for k in 1 2 3; do
  "$iwpconv" -q --files-from ../list -d "../shards/$k" --shard "$k/3" --manifest "../shard-$k.jsonl" 2>/dev/null || true
  LC_ALL=C sort -r ../list | "$iwpconv" -q --files-from - -d "../reversed/$k" --shard "$k/3" \
    --manifest "../reversed-$k.jsonl" 2>/dev/null || true
  [ -s "../shard-$k.jsonl" ] || fail "shard $k of 3 is empty"
  diff <(jq -r .input "../shard-$k.jsonl" | sort) <(jq -r .input "../reversed-$k.jsonl" | sort) >/dev/null ||
    fail "shard $k depends on the order of the list"
done
expect_status 0 "$iwpmanifest" check --inputs ../list ../shard-{1,2,3}.jsonl
expect_in "$out" "3 manifests, 60 inputs"
echo "iwpconv batch options: all cases passed"
