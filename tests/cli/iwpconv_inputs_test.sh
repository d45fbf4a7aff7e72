#!/usr/bin/env bash
# Each input opened once: what a manifest records is what was converted, whatever the
# input's name or bytes become meanwhile. The conversion is held in its middle by a full
# pipe on its standard output (a reader that takes one byte, then waits), and the input is
# changed while it waits: renamed over by another document, written again in place with
# the same length, or cut short. A document of 200 blocks and one of 20000, whose pages
# leave the process as the conversion goes on, are both tried.
#   iwpconv_inputs_test.sh CASE IWPCONV MAKE_DOCUMENTS WORKDIR
# CASE: renamed_while_read, rewritten_while_read.
set -euo pipefail
case_name=$1 iwpconv=$2 make_documents=$3 W=$4
rm -rf "$W" && mkdir -p "$W" && cd "$W"
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 77; }
# With manifests, each change is tried with one and without; a build without them (the
# 32-bit one) tries it without.
manifests=(m.jsonl "")
probe=$("$iwpconv" -q --manifest probe.jsonl /dev/null 2>&1 || true)
[[ $probe == *"not built in"* ]] && manifests=("")

"$make_documents" large small.iwp 200 >/dev/null
"$make_documents" large small-other.iwp 150 >/dev/null
"$make_documents" large large.iwp 20000 >/dev/null
"$make_documents" large large-other.iwp 19000 >/dev/null

# convert_while INPUT MANIFEST CHANGE...: converts INPUT to text on a pipe that is full
# once the conversion is under way, runs CHANGE then, and lets the conversion end; its
# status lands in $status and its standard error in $err.
convert_while() {
  local input=$1 manifest=$2
  shift 2
  rm -f status.txt
  { s=0; "$iwpconv" -q -f text ${manifest:+--manifest "$manifest"} "$input" 2>err.txt || s=$?; echo $s >status.txt; } |
    { dd bs=1 count=1 status=none >/dev/null; "$@"; cat >/dev/null; }
  status=$(cat status.txt) err=$(cat err.txt)
}

# A failure that says the input changed, after no crash, with nothing recorded of its bytes.
expect_changed() {
  local where=$1 manifest=$2
  [ "$status" = 1 ] || fail "$where: status $status, not 1; stderr: $err"
  grep -qF "changed while it was read" <<<"$err" || fail "$where: $err"
  [ -z "$manifest" ] && return
  [ "$(jq -r .status "$manifest")" = failed ] || fail "$where: $(cat "$manifest")"
  [ "$(jq -r .input_sha256 "$manifest")" = null ] || fail "$where: a digest is recorded: $(cat "$manifest")"
}

# The document a name holds once the change is made is converted by --resume, and the
# digest its line records is that of the bytes it was converted from.
expect_resumed_from() {
  local where=$1 input=$2 manifest=$3 bytes=$4
  rm -rf out
  "$iwpconv" -q -d out --manifest "$manifest" --resume "$input" || fail "$where: --resume failed"
  local line
  line=$(tail -1 "$manifest")
  [ "$(jq -r .status <<<"$line")" = converted ] || fail "$where: $line"
  [ "$(jq -r .input_sha256 <<<"$line")" = "$(sha256sum <"$bytes" | cut -d' ' -f1)" ] ||
    fail "$where: the digest recorded is not that of the file converted: $line"
  "$iwpconv" -q -f text "$bytes" >expected.txt
  cmp -s expected.txt "out/${input%.iwp}.txt" || fail "$where: the output is not the conversion of the file recorded"
}

renamed_while_read() {
  for doc in small large; do
    for manifest in "${manifests[@]}"; do
      rm -f m.jsonl
      cp "$doc.iwp" input.iwp
      cp "$doc-other.iwp" replacement.iwp
      convert_while input.iwp "$manifest" mv replacement.iwp input.iwp
      cmp -s input.iwp "$doc-other.iwp" || fail "$doc: the rename did not happen"
      expect_changed "$doc renamed${manifest:+ with a manifest}" "$manifest"
      [ -n "$manifest" ] && expect_resumed_from "$doc renamed" input.iwp "$manifest" "$doc-other.iwp"
    done
  done
  return 0
}

rewritten_while_read() {
  for doc in small large; do
    # The same length, one byte of text changed near the end of the document.
    local size at
    size=$(stat -c %s "$doc.iwp")
    at=$((size - 5000))
    for manifest in "${manifests[@]}"; do
      rm -f m.jsonl
      cp "$doc.iwp" input.iwp
      convert_while input.iwp "$manifest" sh -c "printf Z | dd of=input.iwp bs=1 seek=$at conv=notrunc status=none"
      [ "$(stat -c %s input.iwp)" = "$size" ] || fail "$doc: the rewrite changed the length"
      expect_changed "$doc rewritten in place${manifest:+ with a manifest}" "$manifest"
      if [ -n "$manifest" ]; then
        cp input.iwp now.iwp
        expect_resumed_from "$doc rewritten" input.iwp "$manifest" now.iwp
      fi
    done
  done
  # Cut short while mapped: the pages past the new end are gone from the map.
  for manifest in "${manifests[@]}"; do
    rm -f m.jsonl
    cp large.iwp input.iwp
    convert_while input.iwp "$manifest" truncate -s 300000 input.iwp
    expect_changed "mapped, cut short${manifest:+ with a manifest}" "$manifest"
  done
}

"$case_name"
echo "ok: $case_name"
