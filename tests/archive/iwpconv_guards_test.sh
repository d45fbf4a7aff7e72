#!/usr/bin/env bash
# What a batch must never do to the files around it, from the command line: take a file
# that is not a manifest for one, write an output over its manifest, share a manifest
# with a second run, certify an input that changed while it was read, wait on a FIFO or
# a device, grow without bound on a line without end, or trust a doctored manifest.
#   iwpconv_guards_test.sh CASE IWPCONV IWPMANIFEST MAKE_DOCUMENTS REWRITE_SHIM EXAMPLES
# CASE: not_a_manifest, output_on_manifest, changed_while_read, one_run, special_files,
# long_lines, doctored_numbers.
source "$(dirname "$0")/testlib.sh"
case_name=$1 iwpconv=$2 iwpmanifest=$3 make_documents=$4 shim=$5 examples=$6
scratch=$(mktemp -d)
# A run held up (one_run) is let go on the way out, whatever failed.
trap '[ -p "$scratch/release" ] && timeout 2 bash -c "echo >\"$scratch/release\""; wait; rm -rf "$scratch"' EXIT
cd "$scratch"
cp "$examples/memo.iwp" "$examples/letter.iwp" .
"$make_documents" large large.iwp 200 >/dev/null
"$make_documents" large other.iwp 150 >/dev/null
[ "$(stat -c %s large.iwp)" -gt 65536 ] || fail "large.iwp is read whole; it must be read as it is converted"

# Runs a command that must end by itself: a hang is a failure of its own.
within() {
  local got=0
  timeout 20 "$@" || got=$?
  [ "$got" != 124 ] || fail "$* did not end within 20 s"
  return "$got"
}

# The peak resident memory, in MB, of a command that must end within 20 s; its status
# and stderr land in $status and $err.
peak_mb() {
  python3 -c '
import resource, subprocess, sys
r = subprocess.run(sys.argv[2:], stdin=open(sys.argv[1]), stdout=subprocess.DEVNULL,
                   stderr=open("stderr", "w"), timeout=20)
print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)' "$@"
}

# A file that is not a manifest is refused before anything is written, and kept.
not_a_manifest() {
  cp memo.iwp kept.iwp
  expect_status 2 "$iwpconv" memo.iwp letter.iwp -d out --manifest memo.iwp
  expect_in "$err" "memo.iwp: line 1"
  cmp -s memo.iwp kept.iwp || fail "an input named as the manifest was changed"
  [ ! -e out ] || fail "a run with a refused manifest wrote outputs"
  printf 'first note\nlast note, without its newline' >notes.txt
  cp notes.txt notes.kept
  expect_status 2 "$iwpconv" memo.iwp -d out --manifest notes.txt --resume
  expect_in "$err" "notes.txt: line 1: not a JSON object; it is not a manifest, and is left as it is"
  cmp -s notes.txt notes.kept || fail "a notes file named as the manifest was changed"
  # A manifest that is also an input of its run: refused as a whole, before any conversion.
  expect_status 0 "$iwpconv" -q memo.iwp -d out --manifest run.jsonl
  cp run.jsonl run.kept
  expect_status 2 "$iwpconv" -q memo.iwp run.jsonl -d out --manifest run.jsonl --resume
  expect_in "$err" "run.jsonl is the manifest of this run, and cannot be an input"
  cmp -s run.jsonl run.kept || fail "a manifest named as an input was changed"
  ln run.jsonl run-link.jsonl
  expect_status 2 "$iwpconv" -q memo.iwp run-link.jsonl -d out --manifest run.jsonl --resume
  expect_in "$err" "run-link.jsonl is the manifest of this run"
  rm -rf out run.jsonl run.kept run-link.jsonl
}

# An output that would land on the manifest is refused; the manifest stays readable.
output_on_manifest() {
  mkdir -p in out
  cp memo.iwp in/index
  expect_status 1 "$iwpconv" -q -f text -d out -r in --manifest out/index.txt --resume
  expect_in "$err" "its output out/index.txt would overwrite the manifest"
  expect_status 0 "$iwpmanifest" check out/index.txt
  [ "$(jq -r 'select(.input == "in/index") | .status' out/index.txt)" = failed ] || fail "$(cat out/index.txt)"
  expect_status 1 "$iwpconv" -q -f text -d out -r in --manifest out/index.txt --resume
  expect_in "$err" "would overwrite the manifest"
  cp out/index.txt kept.jsonl
  expect_status 1 "$iwpconv" -q memo.iwp -o out/index.txt --force --manifest out/index.txt
  expect_in "$err" "memo.iwp: its output out/index.txt would overwrite the manifest"
  [ "$(head -c "$(stat -c %s kept.jsonl)" out/index.txt)" = "$(cat kept.jsonl)" ] || fail "-o wrote over the manifest"
}

# An input written again while it is converted: a failure, no output, no entry that
# says it converted; the next --resume converts it. Rewrites land at the middle write of
# the output of a file read from its map as it is converted (by cp and by a rename; with
# other bytes, and with the same length and other bytes), and at the first pread of a
# small file, which is read whole.
changed_while_read() {
  REWRITE_COUNT_FILE=count LD_PRELOAD=$shim "$iwpconv" -q -f text -j 1 -o counted.txt --manifest counted.jsonl large.iwp
  read -r _ writes < count
  [ "$writes" -gt 4 ] || fail "only $writes writes in the conversion of large.iwp"
  cp large.iwp same-length.iwp
  printf Z | dd of=same-length.iwp bs=1 seek=5000 conv=notrunc status=none
  cmp -s large.iwp same-length.iwp && fail "same-length.iwp is large.iwp"
  for way in "other.iwp copy" "other.iwp rename" "same-length.iwp copy" "memo-small copy"; do
    read -r from how <<<"$way"
    rm -rf out m.jsonl
    input=large.iwp trigger=REWRITE_AT_WRITE at=$((writes / 2))
    if [ "$from" = memo-small ]; then
      cp memo.iwp small.iwp
      input=small.iwp from=letter.iwp trigger=REWRITE_AT_PREAD at=1
    fi
    cp "$input" "$input.before"
    rename=
    [ "$how" = rename ] && rename=1
    expect_status 1 env "$trigger=$at" REWRITE_FILE=$input REWRITE_FROM=$from ${rename:+REWRITE_BY_RENAME=1} \
      LD_PRELOAD="$shim" "$iwpconv" -q -j 1 -d out --manifest m.jsonl "$input"
    cmp -s "$input" "$from" || fail "$way: the shim did not rewrite $input"
    expect_in "$err" "$input: changed while it was read"
    [ -z "$(find out -type f 2>/dev/null)" ] || fail "$way: an output was left: $(find out -type f)"
    [ "$(jq -r .status m.jsonl)" = failed ] || fail "$way: $(cat m.jsonl)"
    [ "$(jq -r .input_sha256 m.jsonl)" = null ] || fail "$way: a digest is recorded for a file that changed"
    expect_status 0 "$iwpconv" -q -j 1 -d out --manifest m.jsonl --resume "$input"
    [ "$(tail -1 m.jsonl | jq -r .status)" = converted ] || fail "$way: $(tail -1 m.jsonl)"
    expect_status 0 "$iwpmanifest" check m.jsonl
    mv "$input.before" "$input"
  done
  # Without a manifest, the same: a failure and no output.
  expect_status 1 env REWRITE_AT_WRITE=$((writes / 2)) REWRITE_FILE=large.iwp REWRITE_FROM=other.iwp LD_PRELOAD="$shim" \
    "$iwpconv" -q -o plain.txt large.iwp
  expect_in "$err" "large.iwp: changed while it was read"
  [ ! -e plain.txt ] || fail "an output was written from a file that changed"
}

# One manifest, one run at a time: a second run, with or without --resume, is refused
# while the first holds it, and the first goes on to the end. The first run is held up
# by a full pipe on its standard output, after it has taken the manifest.
one_run() {
  mkfifo release
  { "$iwpconv" -q -f trace -j 1 --manifest held.jsonl memo.iwp large.iwp; echo "$?" >first.status; } |
    { head -c 1 >/dev/null; cat release >/dev/null; cat >/dev/null; } &
  rm -rf out
  for ((k = 0; k < 400; k++)); do
    [ -s held.jsonl ] && break
    sleep 0.05
  done
  for resume in "" --resume; do
    expect_status 2 within "$iwpconv" -q -d out --manifest held.jsonl $resume memo.iwp
    expect_in "$err" "held.jsonl: another run holds the manifest; one run at a time may write to it"
  done
  [ ! -e out ] || fail "a refused run converted"
  echo >release
  rm release
  wait
  [ "$(cat first.status)" = 0 ] || fail "the first run ended with status $(cat first.status)"
  [ "$(wc -l <held.jsonl)" = 2 ] || fail "the first run's manifest: $(cat held.jsonl)"
}

# FIFOs and devices: refused with a reason, at once, wherever a file is opened.
special_files() {
  mkfifo silent
  expect_status 1 within "$iwpconv" info silent memo.iwp
  expect_in "$err" "silent: is a FIFO, not a regular file"
  expect_in "$out" "memo.iwp"
  expect_status 1 within "$iwpconv" -q -j 4 -d out --manifest special.jsonl silent /dev/zero memo.iwp letter.iwp
  expect_in "$err" "/dev/zero: is a character device, not a regular file"
  [ "$(jq -r 'select(.status == "failed") | .input' special.jsonl | sort | tr '\n' ' ')" = "/dev/zero silent " ] ||
    fail "$(cat special.jsonl)"
  expect_status 2 within "$iwpconv" -q -d out --manifest silent memo.iwp
  expect_in "$err" "silent: the manifest is a FIFO, not a regular file"
  expect_status 2 within "$iwpconv" -q -d out --manifest /dev/zero --resume memo.iwp
  expect_in "$err" "/dev/zero: the manifest is a character device, not a regular file"
  # Entries that name a FIFO or a device: check and --resume do not wait on them.
  jq -c 'if .input == "memo.iwp" then .output = "silent" else . end' special.jsonl >doctored.jsonl
  jq -c 'select(.input == "letter.iwp") | .input = "/dev/zero" | .input_sha256 = ("0" * 64)' special.jsonl >>doctored.jsonl
  expect_status 1 within "$iwpmanifest" check doctored.jsonl
  expect_in "$err" "memo.iwp: its output cannot be read back: silent: is a FIFO, not a regular file"
  expect_in "$err" "/dev/zero: its input cannot be read back: /dev/zero: is a character device"
  rm -f out/memo.txt
  mkfifo out/memo.txt
  within "$iwpconv" -q -d out --manifest special.jsonl --resume memo.iwp 2>/dev/null || true
  # A list may come down a FIFO: it is read as its writer sends it.
  mkfifo list
  { sleep 0.3; printf 'memo.iwp\nletter.iwp\n' >list; } &
  expect_status 0 within "$iwpconv" -q -f text --files-from list
  expect_in "$out" "$("$iwpconv" -q letter.iwp | head -1)"
  wait
  expect_status 2 within "$iwpconv" -q --files-from /dev/zero
  expect_in "$err" "/dev/zero: is a character device; a list is a regular file, a FIFO or '-'"
}

# Lines without end: a list or a manifest fails at once, in flat memory, naming the
# line that is too long.
long_lines() {
  read -r status mb < <(peak_mb /dev/zero "$iwpconv" -q --files-from -)
  [ "$status" = 2 ] || fail "--files-from - </dev/zero: status $status: $(cat stderr)"
  expect_in "$(cat stderr)" "-: line 1 is longer than a path can be (4095 bytes)"
  ((mb < 200)) || fail "--files-from - </dev/zero took $mb MB"
  { printf 'memo.iwp\n'; head -c 5000 /dev/zero | tr '\0' a; printf '\n'; } >long.list
  expect_status 2 "$iwpconv" -q --files-from long.list
  expect_in "$err" "long.list: line 2 is longer than a path can be"
  printf 'memo.iwp\nlet\0ter.iwp\n' >nul.list
  expect_status 2 "$iwpconv" -q --files-from nul.list
  expect_in "$err" "nul.list: line 2 holds a NUL byte"
  "$iwpconv" -q -d out --manifest first.jsonl memo.iwp 2>/dev/null || true
  { head -1 first.jsonl; head -c $((100 << 20)) /dev/zero | tr '\0' '{'; printf '\n'; } >huge.jsonl
  read -r status mb < <(peak_mb /dev/null "$iwpconv" -q -d out --manifest huge.jsonl --resume memo.iwp)
  [ "$status" = 2 ] || fail "a 100 MB manifest line: status $status: $(cat stderr)"
  expect_in "$(cat stderr)" "huge.jsonl: line 2: longer than a manifest line may be (65536 bytes)"
  ((mb < 200)) || fail "a 100 MB manifest line took $mb MB"
  read -r status mb < <(peak_mb /dev/null "$iwpmanifest" check huge.jsonl)
  [ "$status" = 1 ] || fail "check of a 100 MB manifest line: status $status"
  ((mb < 200)) || fail "check of a 100 MB manifest line took $mb MB"
  rm huge.jsonl
}

# A doctored number is a reported problem, never undefined behaviour.
doctored_numbers() {
  "$iwpconv" -q -d out --manifest tampered.jsonl memo.iwp 2>/dev/null || true
  sed 's/"input_size":[0-9]*/"input_size":1e300/' tampered.jsonl >t && mv t tampered.jsonl
  grep -qF '"input_size":1e300' tampered.jsonl || fail "the manifest was not doctored: $(cat tampered.jsonl)"
  expect_status 1 "$iwpmanifest" check tampered.jsonl
  expect_in "$err" "tampered.jsonl: line 1: \"input_size\" is not a whole number"
  expect_status 2 "$iwpconv" -q -d out --manifest tampered.jsonl --resume memo.iwp
  expect_in "$err" "tampered.jsonl: line 1: \"input_size\" is not a whole number"
}

"$case_name"
echo "iwpconv guards: $case_name passed"
