#!/usr/bin/env bash
# Command-line tests of iwpconv, one case per run:
#   iwpconv_cli_test.sh CASE IWPCONV MAKE_DOCUMENTS EXAMPLES WORKDIR
# Exit status 0: passed; 1: failed; 77: skipped.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.sh"

case_errors() {
  # Each bad input: status 1, one line naming the file and the reason, no output.
  mkdir adir
  : > empty.iwp
  head -c 3000 /dev/zero | tr '\0' 'x' > notes.txt
  cp "$EX/letter.iwp" fine.iwp
  local -a cases=(
    "missing.iwp|missing.iwp: cannot open: No such file or directory"
    "adir|adir: is a directory (-r converts a tree)"
    "empty.iwp|empty.iwp: the file is empty"
    "notes.txt|notes.txt: not a Wang IWP document: it looks like a text file"
  )
  for c in "${cases[@]}"; do
    local input=${c%%|*} reason=${c#*|}
    run -q -d outs "$input"
    expect_status 1
    expect_err "iwpconv: $reason"
    [ "$(wc -l < err)" = 1 ] || { cat err >&2; fail "$input: one line expected"; }
    [ ! -e outs ] || [ -z "$(find outs -type f)" ] || fail "$input: an output was written"
  done

  # Unreadable: root reads everything, so the check runs as nobody there.
  cp "$EX/letter.iwp" secret.iwp && chmod 000 secret.iwp
  local -a as_other=()
  if [ "$(id -u)" = 0 ]; then
    command -v setpriv > /dev/null || { echo "no setpriv: skipping the unreadable case" >&2; exit 77; }
    chmod 777 "$W"
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  set +e
  "${as_other[@]}" "$IWPCONV" -q secret.iwp > out 2> err
  status=$?
  set -e
  expect_status 1
  expect_err "iwpconv: secret.iwp: cannot open: Permission denied"

  # Damaged: converted as far as it goes, each problem reported, status 1.
  run -q -o damaged.txt "$EX/damaged.iwp"
  expect_status 1
  expect_err "iwpconv: $EX/damaged.iwp: damaged: text stream 1: no end marker found; converted as far as it goes"
  expect_same damaged.txt "$EX/damaged.txt"

  # A bad input among good ones: the good ones are still converted.
  run -q -d mixed fine.iwp missing.iwp "$EX/two_streams.iwp"
  expect_status 1
  expect_same mixed/fine.txt "$EX/letter.txt"
  expect_same mixed/two_streams.txt "$EX/two_streams.txt"

  # --force-format converts what fails the test.
  run -q --force-format -o forced.txt notes.txt
  [ -e forced.txt ] || { cat err >&2; fail "--force-format wrote no output"; }
  no_temporaries
}

case_usage() {
  local -a bad=(
    ""
    "--bogus $EX/letter.iwp"
    "-f doc $EX/letter.iwp"
    "--font-size 3 $EX/letter.iwp"
    "--font-size big $EX/letter.iwp"
    "--office-timeout 0 $EX/letter.iwp"
    "-o a.txt $EX/letter.iwp $EX/memo.iwp"
    "-o a.txt -d dir $EX/letter.iwp"
    "--buffer-kb 0 $EX/letter.iwp"
    "-j 0 $EX/letter.iwp"
    "-j many $EX/letter.iwp"
    "--charset ebcdic $EX/letter.iwp"
    "--json $EX/letter.iwp"
    "-f"
  )
  for args in "${bad[@]}"; do
    # shellcheck disable=SC2086
    run $args
    expect_status 2
    expect_err "Try 'iwpconv --help'."
  done
  run -f odt -o x.odt "$EX/letter.iwp"
  if ! grep -q "not built in" err; then
    [ "$status" = 0 ] || fail "odt: status $status"
  else
    expect_status 2
  fi
  run --help
  expect_status 0
  grep -q "^usage: iwpconv" out || fail "--help prints no usage"
  run --version
  expect_status 0
  grep -q "^iwpconv [0-9]" out || fail "--version prints no version"
  # Every input converted: 0.
  run -q -d ok "$EX/letter.iwp" "$EX/memo.iwp"
  expect_status 0
}

case_standard_output() {
  # No -o and -o - are standard output, where the text is the golden one.
  run -q "$EX/letter.iwp"
  expect_status 0
  expect_same out "$EX/letter.txt"
  run -q -o - "$EX/letter.iwp"
  expect_status 0
  expect_same out "$EX/letter.txt"
  # A full device: the conversion fails, and says so.
  set +e
  "$IWPCONV" -q "$EX/letter.iwp" > /dev/full 2> err
  status=$?
  set -e
  expect_status 1
  expect_err "iwpconv: $EX/letter.iwp: cannot write the text"
  run -f odt -o x.odt "$EX/letter.iwp"
  grep -q "not built in" err && return 0
  # A binary format goes down a pipe, byte for byte the file's...
  set +e
  "$IWPCONV" -q -f odt -o - "$EX/letter.iwp" | cat > piped.odt
  status=${PIPESTATUS[0]}
  set -e
  expect_status 0
  expect_same piped.odt "$EX/letter.odt"
  # ...but not to a terminal: a usage error, and nothing written.
  command -v script > /dev/null || exit 77
  set +e
  script -qec "$IWPCONV -f odt $EX/letter.iwp" typescript > /dev/null
  status=$?
  set -e
  expect_status 2
  grep -q "the odt format is binary: give -o or -d, or redirect standard output" typescript ||
    { cat typescript >&2; fail "no refusal of odt to a terminal"; }
  ! grep -qa "PK" typescript || fail "odt data reached the terminal"
}

case_version() {
  run --version
  expect_status 0
  [ "$(wc -l < out)" = 2 ] || { cat out >&2; fail "--version: two lines expected"; }
  grep -qE '^iwpconv [0-9]+\.[0-9]+\.[0-9]+$' out || { cat out >&2; fail "--version: no program version"; }
  # The module's own account of its build (VwGetInfo 8 and 9) and its file format (7).
  grep -qE '^filter module /.*: built [A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9], file format 1025$' out ||
    { cat out >&2; fail "--version: no module build date and time"; }
  run --version -m "$W/none.so"
  expect_status 1
  expect_err "iwpconv: $W/none.so: cannot load the filter module"
  run --help
  expect_status 0
  grep -q "^Exit status: 0 when every input converted" out || fail "--help: no exit status"
  # A module that cannot be loaded fails every input, and the summary says so.
  run -m "$W/none.so" -d outs "$EX/letter.iwp" "$EX/memo.iwp"
  expect_status 1
  expect_err "iwpconv: $W/none.so: cannot load the filter module"
  expect_err "iwpconv: 2 files: 0 converted, 2 failed"
  [ ! -e outs ] || fail "outputs were written without a module"
  # info writes to standard output alone.
  run info -o info.txt "$EX/letter.iwp"
  expect_status 2
  expect_err "info writes to standard output only"
  [ ! -e info.txt ] || fail "info wrote to -o"
}

# odt, fodt and raw come from a module loaded when one of them is asked for: text loads
# none of librevenge, odt does; a program without its module, or beside a file that is
# not one, says so once, fails, and writes nothing, while its other formats still work.
case_writers_module() {
  run -f odt -o memo.odt "$EX/memo.iwp"
  if [ "$status" = 2 ] && grep -q "not built in" err; then exit 77; fi
  expect_status 0
  expect_same memo.odt "$EX/memo.odt"
  LD_DEBUG=files run -f text -o memo.txt "$EX/memo.iwp"
  expect_status 0
  expect_no_err "librevenge"
  LD_DEBUG=files run -f odt -o memo2.odt "$EX/memo.iwp"
  expect_status 0
  expect_err "iwpconv-librevenge.so"
  expect_err "librevenge-0.0.so"
  mkdir bin
  cp "$IWPCONV" bin/iwpconv
  local module=$PWD/bin/iwpconv-librevenge.so
  for format in odt fodt raw pdf docx; do
    IWPCONV=bin/iwpconv run -f "$format" -o "alone.$format" "$EX/memo.iwp"
    expect_status 1
    expect_err "iwpconv: -f $format: the writers of odt, fodt and raw ("
    expect_err "could not be loaded"
    [ ! -e "alone.$format" ] || fail "-f $format wrote an output without its writers"
  done
  bin/iwpconv -f text -o alone.txt "$EX/memo.iwp" 2> err || { cat err >&2; fail "text needs no writers module"; }
  expect_same alone.txt "$EX/memo.txt"
  # Another shared object where the module should be: the filter module, say.
  local filter
  filter=$(bin/iwpconv --version | sed -n 's/^filter module \(.*\): built .*/\1/p')
  cp "$filter" "$module"
  IWPCONV=bin/iwpconv run -f odt -o alone.odt "$EX/memo.iwp"
  expect_status 1
  expect_err "is not a writers module: it has no iwp_librevenge_writers"
  [ ! -e alone.odt ] || fail "an output was written through a file that is not the writers module"
}

case_no_clobber() {
  run -q -o letter.txt "$EX/letter.iwp"
  expect_status 0
  echo "keep me" > letter.txt
  run -q -o letter.txt "$EX/letter.iwp"
  expect_status 0
  expect_err "iwpconv: 1 skipped: its output exists; --force replaces it"
  [ "$(cat letter.txt)" = "keep me" ] || fail "an existing output was replaced without --force"
  run -q --force -o letter.txt "$EX/letter.iwp"
  expect_status 0
  expect_same letter.txt "$EX/letter.txt"

  # The same with -d, one output kept and one written.
  mkdir d && echo "keep me" > d/letter.txt
  run -q -d d "$EX/letter.iwp" "$EX/memo.iwp"
  expect_status 0
  [ "$(cat d/letter.txt)" = "keep me" ] || fail "-d replaced an existing output"
  expect_same d/memo.txt "$EX/memo.txt"
  run -q --force -d d "$EX/letter.iwp" "$EX/memo.iwp"
  expect_status 0
  expect_same d/letter.txt "$EX/letter.txt"
  no_temporaries
}

case_input_is_never_overwritten() {
  cp "$EX/letter.iwp" letter.iwp
  cp "$EX/letter.iwp" report.txt
  run -q --force -o letter.iwp letter.iwp
  expect_status 1
  expect_err "letter.iwp: the output letter.iwp would overwrite an input"
  expect_same letter.iwp "$EX/letter.iwp"
  # With -d: report.txt's text output would be report.txt itself.
  run -q --force -d . report.txt letter.iwp
  expect_status 1
  expect_err "report.txt: the output ./report.txt would overwrite an input"
  expect_same report.txt "$EX/letter.iwp"
  expect_same letter.txt "$EX/letter.txt"
  # A hard link to the input is the input.
  ln letter.iwp linked.txt
  run -q --force -o linked.txt letter.iwp
  expect_status 1
  expect_err "letter.iwp: the output linked.txt would overwrite an input"
  expect_same letter.iwp "$EX/letter.iwp"
  # Two inputs with one output: the second is refused.
  mkdir a b && cp "$EX/memo.iwp" a/memo.iwp && cp "$EX/memo.iwp" b/memo.iwp
  run -q -d out -r a b
  expect_status 1
  expect_err "b/memo.iwp: its output out/memo.txt is also that of a/memo.iwp"
}

# Starts a long conversion, waits until its temporary file holds data, and sends the
# signal; the target must not exist afterwards.
interrupt_with() {
  local sig=$1 target=$2
  set -m
  "$IWPCONV" -q -f trace -o "$target" large.iwp 2> err &
  local pid=$!
  set +m
  local waited=0
  until [ -n "$(find . -maxdepth 1 -name ".$target.iwpconv-*" -size +0 2>/dev/null)" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the conversion ended before it could be interrupted"
    sleep 0.005
    waited=$((waited + 1))
    [ "$waited" -lt 4000 ] || fail "no temporary file appeared"
  done
  kill "-$sig" "$pid"
  set +e
  wait "$pid"
  local st=$?
  set -e
  [ "$st" -ge 128 ] || fail "SIG$sig: the conversion finished ($st) instead of being interrupted"
  [ ! -e "$target" ] || fail "SIG$sig: a partial output stands at the target"
}

case_killed_halfway() {
  "$MAKE_DOCS" large large.iwp 30000
  interrupt_with KILL killed.trace
  interrupt_with TERM termed.trace
  interrupt_with INT interrupted.trace
  # SIGTERM and SIGINT remove the temporary file; SIGKILL cannot, and leaves it beside.
  [ -z "$(find . -name '.termed.trace.iwpconv-*' -o -name '.interrupted.trace.iwpconv-*')" ] ||
    fail "a temporary file outlived SIGTERM or SIGINT"
  # An earlier output survives an interrupted replacement.
  echo "earlier" > kept.trace
  interrupt_with_force() {
    set -m
    "$IWPCONV" -q --force -f trace -o kept.trace large.iwp 2> err &
    local pid=$!
    set +m
    until [ -n "$(find . -maxdepth 1 -name '.kept.trace.iwpconv-*' -size +0)" ]; do
      kill -0 "$pid" 2>/dev/null || fail "the replacement ended before it could be interrupted"
      sleep 0.005
    done
    kill -TERM "$pid"
    wait "$pid" || true
  }
  interrupt_with_force
  [ "$(cat kept.trace)" = "earlier" ] || fail "an interrupted --force conversion replaced the output"
  # After a kill, the next run writes the whole output.
  run -q -o killed.txt large.iwp
  expect_status 0
  [ "$(wc -c < killed.txt)" -gt 29000000 ] || fail "the output after a kill is short"
}

case_write_failure() {
  # Writes beyond the file size limit fail (SIGXFSZ ignored): the conversion fails, and
  # neither the target nor the temporary file is left.
  "$MAKE_DOCS" large large.iwp 3000
  set +e
  (trap '' XFSZ; ulimit -f 512; exec "$IWPCONV" -q -f trace -o big.trace large.iwp) > out 2> err
  status=$?
  set -e
  expect_status 1
  expect_err "iwpconv: large.iwp: cannot write the trace"
  [ ! -e big.trace ] || fail "a failed conversion left its output"
  no_temporaries
}

case_tree() {
  "$MAKE_DOCS" tree tree 300
  run -q -j 1 -d one -r tree
  local status_one=$status
  sort err > err_one
  run -q -j 8 -d eight -r tree
  [ "$status" = "$status_one" ] || fail "-j 8 gave status $status, -j 1 $status_one"
  sort err > err_eight
  diff -r one eight > /dev/null || fail "-j 1 and -j 8 wrote different outputs"
  diff err_one err_eight > /dev/null || fail "-j 1 and -j 8 reported differently"
  [ "$(find one -type f -name '*.txt' | wc -l)" = 300 ] || fail "not one output per input"
  [ "$(find tree -type f | sed 's|^tree/||; s|\.iwp$||' | sort)" = \
    "$(find one -type f | sed 's|^one/||; s|\.txt$||' | sort)" ] || fail "-d does not mirror the tree"
  # The same inputs named in a list, with a one-block read buffer and trace output.
  find tree -type f | sort > list
  run -q -j 4 --buffer-kb 1 -f trace -d listed --files-from list
  [ "$status" = "$status_one" ] || fail "--files-from gave status $status"
  run -q -j 1 -f trace -d traced -r tree
  diff -r listed/tree traced > /dev/null || fail "--files-from with --buffer-kb 1 differs"
  set +e
  "$IWPCONV" -q -d from_stdin --files-from - < list > out 2> err
  status=$?
  set -e
  [ "$status" = "$status_one" ] || fail "--files-from - gave status $status"
  diff -r from_stdin/tree one > /dev/null || fail "--files-from - differs"
  # An output directory inside the tree is not taken for input, on a second run either.
  run -q -d tree/converted -r tree
  run -q -v -d tree/converted -r tree
  expect_err "tree/converted/box1/doc1.txt exists; skipped (--force replaces it)"
  expect_no_err "not a Wang IWP document"
  no_temporaries
}

case_charset() {
  run -q "$EX/two_streams.iwp"
  grep -q "Café accounts are kept apart, at £2" out || fail "latin1 is not the default"
  run -q --charset cp437 "$EX/two_streams.iwp"
  grep -q "CafΘ accounts are kept apart, at ú2" out || fail "cp437 was not applied"
  # Every byte value the filter passes gives valid UTF-8 in both tables.
  "$MAKE_DOCS" tree tree 40
  for cs in latin1 cp437; do
    run -q --charset "$cs" -r tree
    iconv -f UTF-8 -t UTF-8 out > /dev/null || fail "$cs: invalid UTF-8"
  done
}

case_no_text() {
  "$MAKE_DOCS" no-text blank.iwp
  run -o blank.txt blank.iwp
  expect_status 0
  expect_err "iwpconv: blank.iwp: warning: the document holds no text"
  [ -e blank.txt ] || fail "a document without text was not converted"
}

case_progress_and_summary() {
  "$MAKE_DOCS" tree tree 30
  run -d plain -r tree "$EX/memo.iwp"
  expect_status 0
  expect_err "iwpconv: 31 files: 31 converted, 1 without text, 0 failed, in "
  expect_no_err "files/s"
  run -q -d quiet -r tree
  expect_no_err " files: "
  expect_err "warning: the document holds no text"  # warnings stay
  command -v script > /dev/null || exit 77
  # A terminal on standard error: the bar, with counts and rate.
  script -qec "$IWPCONV -d onterm -r tree" typescript > /dev/null
  grep -q "30/30 files" typescript || { cat typescript >&2; fail "no progress bar on a terminal"; }
  grep -q "files/s" typescript || fail "the progress bar shows no rate"
}

case_info() {
  run info "$EX/letter.iwp" "$EX/damaged.iwp"
  expect_status 0
  grep -q "stream 1: first block 1, chain of 1 block, end marker found" out || { cat out; fail "letter"; }
  grep -q "3 format lines" out || fail "letter: format lines"
  grep -q "problem: text stream 1: no end marker found" out || fail "damaged: no problem listed"
  run info --json "$EX/two_streams.iwp" "$EX/damaged.iwp" "$EX/memo.iwp"
  expect_status 0
  [ "$(wc -l < out)" = 3 ] || fail "--json: not one line per file"
  sed -n 1p out | grep -q '"streams":\[{"chainBlocks":2,.*"firstBlock":3,' || { sed -n 1p out; fail "json streams"; }
  sed -n 2p out | grep -q '"endMarker":false' || fail "json: damaged end marker"
  sed -n 2p out | grep -q '"problems":\["text stream 1: the file ends inside block 2"' || fail "json problems"
  run info missing.iwp "$EX/memo.iwp"
  expect_status 1
  expect_err "iwpconv: missing.iwp: cannot open"
  grep -q "memo.iwp" out || fail "info stopped at the missing file"
}

case_limits() {
  # 18 KB whose header lists one chain of tab codes for all 254 streams.
  "$MAKE_DOCS" shared-first-block bomb.iwp
  local shared="the header lists block 1 as the first block of text streams 1, 2, 3 and 251 more"
  run info bomb.iwp
  expect_status 0
  grep -qF "problem: $shared; each listing converts the same text again" out || { cat out; fail "info: no problem"; }
  run info --json bomb.iwp
  grep -qF "\"problems\":[\"$shared" out || { cat out; fail "info --json: no problem"; }
  # Converted as damage: the text (4.4 MB, 239 times the file) is within the bound.
  run -q -o bomb.txt bomb.iwp
  expect_status 1
  expect_err "iwpconv: bomb.iwp: damaged: $shared; each listing converts the same text again; converted as far as it goes"
  [ -s bomb.txt ] || fail "the damaged document's text was not written"

  # The trace would be 3,800 times the file: stopped at 500 times, no output left.
  local cap="the output would pass 500 times the size of the input (--max-output-ratio raises the limit)"
  local -a capped=(trace html)
  local rvng=yes
  run -f fodt -o probe.fodt "$EX/memo.iwp"
  grep -q "not built in" err && rvng=
  [ -z "$rvng" ] || capped+=(raw)
  for format in "${capped[@]}"; do
    run -q -f "$format" -o "bomb.$format" bomb.iwp
    expect_status 1
    expect_err "iwpconv: bomb.iwp: $cap"
    [ ! -e "bomb.$format" ] || fail "$format: an output was written"
  done
  run -q -f trace -d outs bomb.iwp
  expect_status 1
  expect_err "iwpconv: bomb.iwp: $cap"
  [ -z "$(find outs -type f)" ] || fail "-d: an output was written"
  no_temporaries
  # Raised, the same input converts; lowered, a real document stops.
  run -q -f trace --max-output-ratio 5000 -o bomb.trace bomb.iwp
  expect_status 1
  [ "$(stat -c %s bomb.trace)" -gt $((500 * $(stat -c %s bomb.iwp) + 1048576)) ] || fail "raised: the trace is short"
  run -q -f trace --max-output-ratio 1 -o letter.trace "$EX/letter.iwp"
  expect_status 0
  "$MAKE_DOCS" large big.iwp 200
  run -q -f trace --max-output-ratio 1 -o big.trace big.iwp
  expect_status 1
  expect_err "iwpconv: big.iwp: the output would pass 1 times the size of the input (--max-output-ratio raises the limit)"
  [ ! -e big.trace ] || fail "--max-output-ratio 1: an output was written"

  run --max-output-ratio 0 "$EX/memo.iwp"
  expect_status 2
  expect_err "iwpconv: --max-output-ratio must be a number from 1 to 1000000, not '0'"
  run --max-odf-mb 16 "$EX/memo.iwp"
  expect_status 2
  expect_err "iwpconv: --max-odf-mb must be a number from 32 to 1048576, not '16'"

  # Real documents convert alike with the bounds and far from them.
  "$MAKE_DOCS" tree tree 40
  local -a formats=(text trace html)
  [ -z "$rvng" ] || formats+=(fodt odt)
  for format in "${formats[@]}"; do
    run -q -f "$format" -r tree -d "bounded.$format"
    expect_status 0
    run -q -f "$format" --max-output-ratio 1000000 --max-odf-mb 1048576 -r tree -d "roomy.$format"
    expect_status 0
    diff -r "bounded.$format" "roomy.$format" > /dev/null || fail "$format: the bounds changed an output"
  done
  [ -n "$rvng" ] || return 0

  # odt and fodt: past the writer's memory, the document fails with nothing written.
  for format in odt fodt; do
    run -q -f "$format" --max-odf-mb 48 -o "bomb.$format" bomb.iwp
    expect_status 1
    expect_err "iwpconv: bomb.iwp: the document needs more memory than the writer may take (48 MB; --max-odf-mb raises the limit)"
    [ ! -e "bomb.$format" ] || fail "$format: an output was written"
    run -q -f "$format" --max-odf-mb 48 -o - bomb.iwp
    expect_status 1
    [ ! -s out ] || fail "$format: output reached standard output"
  done
  no_temporaries
}

"case_$case_name"
echo "passed: $case_name"
