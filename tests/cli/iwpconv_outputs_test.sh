#!/usr/bin/env bash
# Where iwpconv writes, one case per run: outputs that are not regular files, write
# errors, links inside the -d folder, long names, signals to a batch, and the cleanup
# of temporaries left by another run.
#   iwpconv_outputs_test.sh CASE IWPCONV MAKE_DOCUMENTS EXAMPLES WORKDIR
# Exit status 0: passed; 1: failed; 77: skipped.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.sh"
run_stdout=stdout.txt

# --manifest and --resume are built with OpenSSL only, and the cleanup they drive.
manifests_built() {
  local why
  why=$("$IWPCONV" --manifest m.jsonl 2>&1 || true)
  ! grep -q "not built in" <<< "$why"
}

case_special_targets() {
  # A FIFO: its reader gets the whole document, with --force as without, and the FIFO
  # stays a FIFO.
  mkfifo pipe
  for force in "" --force; do
    timeout 20 cat pipe > got &
    local reader=$!
    run -q $force -o pipe "$EX/letter.iwp"
    expect_status 0
    wait "$reader" || fail "the FIFO's reader got no end ($force)"
    expect_same got "$EX/letter.txt"
    [ -p pipe ] || fail "the FIFO was replaced ($force)"
  done
  # /dev/null, and /dev/stdout whether it is a file or a pipe (a link either way).
  run -q -o /dev/null "$EX/letter.iwp"
  expect_status 0
  [ -c /dev/null ] || fail "/dev/null is no longer a device"
  run -q -o /dev/stdout "$EX/letter.iwp"
  expect_status 0
  expect_same stdout.txt "$EX/letter.txt"
  "$IWPCONV" -q -o /dev/stdout "$EX/letter.iwp" | cat > piped
  expect_same piped "$EX/letter.txt"
  # A process substitution: /dev/fd/N, a pipe.
  run -q -o >(cat > substituted) "$EX/letter.iwp"
  expect_status 0
  wait $!
  expect_same substituted "$EX/letter.txt"
  # A full device: the system's reason, status 1, and still a device.
  run -q -o /dev/full "$EX/letter.iwp"
  expect_status 1
  expect_err "iwpconv: $EX/letter.iwp: cannot write the text: No space left on device"
  [ -c /dev/full ] || fail "/dev/full is no longer a device"

  # A directory is said to be one; a name that ends in / makes no folder.
  mkdir folder
  run -q -o folder "$EX/letter.iwp"
  expect_status 1
  expect_err "the output folder is a directory"
  run -q -o newdir/ "$EX/letter.iwp"
  expect_status 1
  expect_err "the output newdir/ names a directory"
  [ ! -e newdir ] || fail "-o newdir/ made a folder"

  # A link to a file is never written through: kept without --force, replaced itself
  # with it; so is a dangling one.
  echo "pointed at" > pointee
  ln -s pointee link
  ln -s nowhere dangling
  for name in link dangling; do
    run -q -o "$name" "$EX/letter.iwp"
    expect_status 0
    expect_err "1 skipped: its output exists; --force replaces it"
    [ -L "$name" ] || fail "$name: the link was replaced without --force"
    run -q --force -o "$name" "$EX/letter.iwp"
    expect_status 0
    [ ! -L "$name" ] || fail "$name: --force kept the link"
    expect_same "$name" "$EX/letter.txt"
  done
  [ "$(cat pointee)" = "pointed at" ] || fail "the file behind a link was written"
  [ ! -e nowhere ] || fail "a dangling link was written through"

  # Below -d, what is not a regular file or a link is left as it is, --force or not.
  mkdir d && mkfifo d/letter.txt
  run -q --force -d d "$EX/letter.iwp" "$EX/memo.iwp"
  expect_status 1
  expect_err "the output d/letter.txt is a FIFO, not a regular file: it is left as it is"
  [ -p d/letter.txt ] || fail "-d --force replaced a FIFO"
  expect_same d/memo.txt "$EX/memo.txt"

  # A character device node: written to, and still a device afterwards. Making one
  # needs root.
  if [ "$(id -u)" != 0 ]; then
    echo "not root: the device node part is skipped" >&2
    exit 77
  fi
  mknod node c 1 3
  for force in "" --force; do
    run -q $force -o node "$EX/letter.iwp"
    expect_status 0
    [ -c node ] || fail "the device node was replaced ($force)"
  done
  mknod fullnode c 1 7
  run -q --force -o fullnode "$EX/letter.iwp"
  expect_status 1
  expect_err "No space left on device"
  [ -c fullnode ] || fail "the full device node was replaced"
  # A block device is never written to, nor replaced.
  mknod disk b 7 0
  run -q --force -o disk "$EX/letter.iwp"
  expect_status 1
  expect_err "the output disk is a block device: iwpconv does not write to one"
  [ -b disk ] || fail "the block device node was replaced"
  no_temporaries
}

case_write_errors() {
  # Standard output full, or gone: the reason once, and the batch stops at once.
  set +e
  "$IWPCONV" "$EX/letter.iwp" "$EX/memo.iwp" "$EX/two_streams.iwp" > /dev/full 2> err
  status=$?
  set -e
  expect_status 1
  expect_err "iwpconv: $EX/letter.iwp: cannot write the text: No space left on device; the batch stops"
  [ "$(grep -c "\.iwp:" err)" = 1 ] || { cat err >&2; fail "a line for each file after the first"; }
  # A reader that leaves early: the output is larger than a pipe holds.
  "$MAKE_DOCS" large large.iwp 3000
  set +e
  "$IWPCONV" -f trace large.iwp large.iwp large.iwp 2> err | head -c 100 > /dev/null
  status=${PIPESTATUS[0]}
  set -e
  expect_status 1
  expect_err "iwpconv: large.iwp: cannot write the trace: Broken pipe; the batch stops"
  [ "$(grep -c "large.iwp:" err)" = 1 ] || { cat err >&2; fail "a line for each file after the first"; }
}

case_file_size_limit() {
  # ulimit -f: the file over the limit fails with its reason, the batch goes on, and
  # neither its output nor its temporary is left.
  "$MAKE_DOCS" large large.iwp 3000
  set +e
  (ulimit -f 256; exec "$IWPCONV" -q -f trace -d out large.iwp "$EX/letter.iwp" "$EX/memo.iwp") > stdout.txt 2> err
  status=$?
  set -e
  expect_status 1
  expect_err "iwpconv: large.iwp: cannot write the trace: File too large"
  [ ! -e out/large.trace ] || fail "the file over the limit left its output"
  expect_same out/letter.trace "$EX/letter.trace"
  expect_same out/memo.trace "$EX/memo.trace"
  no_temporaries
}

case_beneath() {
  # A link inside -d leads nowhere: each output whose folder is one is refused, and the
  # folder it points at is not touched, with --force neither.
  mkdir -p in/sub/deeper in/top elsewhere out/top
  cp "$EX/letter.iwp" in/sub/letter.iwp
  cp "$EX/memo.iwp" in/sub/deeper/memo.iwp
  cp "$EX/memo.iwp" in/top/memo.iwp
  echo "keep me" > elsewhere/letter.txt
  ln -s ../elsewhere out/sub
  ln -s ../../elsewhere out/top/linked
  mkdir -p in/top/linked && cp "$EX/letter.iwp" in/top/linked/note.iwp
  run -q --force -d out -r in
  expect_status 1
  expect_err "iwpconv: in/sub/letter.iwp: out/sub is a symbolic link: outputs stay inside out"
  expect_err "iwpconv: in/sub/deeper/memo.iwp: out/sub is a symbolic link: outputs stay inside out"
  expect_err "iwpconv: in/top/linked/note.iwp: out/top/linked is a symbolic link: outputs stay inside out"
  [ "$(cat elsewhere/letter.txt)" = "keep me" ] || fail "a file behind a link was replaced"
  [ "$(find elsewhere -mindepth 1 | wc -l)" = 1 ] || fail "an output was written behind a link"
  expect_same out/top/memo.txt "$EX/memo.txt"
  # The -d folder itself may be a link: it is followed as given.
  mkdir real && ln -s real alias
  run -q -d alias -r in/top
  expect_status 0
  expect_same real/memo.txt "$EX/memo.txt"
  no_temporaries
}

case_long_names() {
  # Names up to the longest a folder takes (255 bytes), ASCII and UTF-8, converted and
  # replaced; the temporary is named to fit.
  mkdir in
  local -a names=()
  for length in 241 250 255; do
    names+=("$(printf 'n%.0s' $(seq $((length - 4)))).iwp")
  done
  # 124 two-byte characters and 3 bytes: 251 bytes, then ".iwp".
  names+=("$(printf 'é%.0s' $(seq 124))abc.iwp")
  for name in "${names[@]}"; do cp "$EX/letter.iwp" "in/$name"; done
  run -q -d out -r in
  expect_status 0
  for name in "${names[@]}"; do expect_same "out/${name%.iwp}.txt" "$EX/letter.txt"; done
  run -q --force -f text -d out -r in
  expect_status 0
  if ! manifests_built; then
    echo "no --resume in this build: its cleanup of long names is not tried" >&2
    return 0
  fi
  # A conversion killed outright leaves its temporary; the next --resume removes it.
  # Its output is a 255-byte name too.
  local large
  large="$(printf 'n%.0s' $(seq 249)).iwp"
  "$MAKE_DOCS" large "$large" 30000
  "$IWPCONV" -q -f trace -d killed --manifest m.jsonl "$large" 2> err &
  local pid=$! waited=0
  until [ -n "$(temporaries killed -size +0)" ]; do
    kill -0 "$pid" 2> /dev/null || fail "the conversion ended before it could be killed"
    sleep 0.005
    waited=$((waited + 1))
    [ "$waited" -lt 4000 ] || fail "no temporary file appeared"
  done
  kill -KILL "$pid"
  wait "$pid" || true
  [ -n "$(temporaries killed)" ] || fail "SIGKILL left no temporary file"
  run -q -f trace -d killed --manifest m.jsonl --resume "$large"
  expect_status 0
  no_temporaries killed
}

# A -j 8 batch over many documents, sent the signal while its workers make and rename
# temporaries: none may be left.
case_signals() {
  "$MAKE_DOCS" tree tree 400
  local sig round pid
  for sig in TERM INT HUP; do
    for round in 1 2 3 4 5 6 7 8; do
      rm -rf out
      set -m
      "$IWPCONV" -q -j 8 -f trace -d out -r tree 2> err &
      pid=$!
      set +m
      until [ "$(find out -name '*.trace' 2> /dev/null | wc -l)" -ge $((round * 20)) ]; do
        kill -0 "$pid" 2> /dev/null || fail "the batch ended before it could be interrupted"
        sleep 0.002
      done
      kill "-$sig" "$pid"
      local st=0
      wait "$pid" || st=$?
      [ "$st" -ge 128 ] || fail "SIG$sig: the batch finished ($st) instead of being interrupted"
      no_temporaries out
    done
  done
}

# A run that cleans up (--resume) leaves alone a temporary whose writer is alive, and
# removes one whose writer was killed.
case_live_temporaries() {
  manifests_built || { echo "no --resume in this build" >&2; exit 77; }
  "$MAKE_DOCS" large large.iwp 30000
  "$IWPCONV" -q -f trace -d out large.iwp 2> err_first &
  local first=$! waited=0
  until [ -n "$(temporaries out -size +0)" ]; do
    kill -0 "$first" 2> /dev/null || fail "the first run ended too soon"
    sleep 0.005
    waited=$((waited + 1))
    [ "$waited" -lt 4000 ] || fail "no temporary file appeared"
  done
  local live
  live=$(temporaries out)
  "$IWPCONV" -q -f trace -d out --manifest m.jsonl --resume large.iwp 2> err_second &
  local second=$!
  # The second run cleans up before it converts; its own temporary appears after.
  waited=0
  until [ "$(temporaries out | wc -l)" -ge 2 ]; do
    kill -0 "$second" 2> /dev/null || break
    [ -e "$live" ] || fail "the second run removed the first run's live temporary"
    sleep 0.005
    waited=$((waited + 1))
    [ "$waited" -lt 4000 ] || fail "the second run made no temporary"
  done
  kill -0 "$first" 2> /dev/null || fail "the first run ended before the second had cleaned up"
  [ -e "$live" ] || fail "the second run removed the first run's live temporary"
  local st=0
  wait "$first" || st=$?
  ! grep -q "cannot rename" err_first || { cat err_first >&2; fail "the first run lost its temporary"; }
  wait "$second" || true
  no_temporaries out
}

"case_$case_name"
echo "passed: $case_name"
