#!/usr/bin/env bash
# iwpconv keeps every document and says what it did, one case per run:
#   iwpconv_trust_test.sh CASE IWPCONV MAKE_DOCUMENTS EXAMPLES WORKDIR IWPTRACE IWPMANIFEST
# IWPMANIFEST is "none" where the build has no manifests. Exit status 0: passed; 1:
# failed; 77: skipped.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.sh"
IWPTRACE=$6 IWPMANIFEST=$7
has_librevenge() { "$IWPCONV" -q -f odt -o probe.odt "$EX/letter.iwp" 2>/dev/null; }
has_manifests() { [ "$IWPMANIFEST" != none ]; }

case_whole_file_to_stdout() {
  # Lines of text, trace and raw follow one another: each document's bytes, in order.
  local -a joined_formats=(text trace)
  has_librevenge && joined_formats+=(raw)
  for f in "${joined_formats[@]}"; do
    run -q -f "$f" "$EX/letter.iwp" "$EX/memo.iwp"
    expect_status 0
    cp out joined
    run -q -f "$f" "$EX/letter.iwp" && cp out one
    run -q -f "$f" "$EX/memo.iwp" && cat out >> one
    cmp -s joined one || fail "-f $f: two documents are not the one after the other"
  done
  has_librevenge || exit 77
  # One document per package or page: several inputs are refused before anything is
  # written, the bad output that `> two.odt` used to get.
  for f in odt fodt html ODT; do
    run -f "$f" "$EX/letter.iwp" "$EX/memo.iwp"
    expect_status 2
    expect_err "format holds one document: give -d DIR for several inputs"
    [ ! -s out ] || fail "-f $f: something was written to standard output"
    run -f "$f" -r "$EX"
    expect_status 2
  done
  # One input still goes to standard output, and -d takes any number.
  run -q -f fodt "$EX/letter.iwp"
  expect_status 0
  cmp -s out "$EX/letter.fodt" || fail "one fodt to standard output differs"
  run -q -f odt -d both "$EX/letter.iwp" "$EX/memo.iwp"
  expect_status 0
}

case_unreadable_tree() {
  "$MAKE_DOCS" tree tree 4
  mkdir tree/locked
  cp "$EX/letter.iwp" tree/locked/kept.iwp
  cp "$EX/memo.iwp" tree/secret.iwp
  find tree -type f | LC_ALL=C sort > inputs.list
  chmod 000 tree/locked tree/secret.iwp
  # Root reads everything: the walk runs as nobody there, so that the check is real.
  local -a as=()
  if [ "$(id -u)" = 0 ]; then
    command -v setpriv > /dev/null || fail "no setpriv to run the walk unprivileged"
    chmod -R a+rwX "$W" 2>/dev/null || true
    chmod 000 tree/locked tree/secret.iwp
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  local -a manifest=()
  has_manifests && manifest=(--manifest m.jsonl)
  set +e
  "${as[@]}" "$IWPCONV" -r tree -d converted "${manifest[@]}" > out 2> err
  status=$?
  set -e
  expect_status 1
  # One line for each: the folder, and the file that cannot be opened.
  [ "$(grep -c "^iwpconv: tree/locked: cannot read the folder: Permission denied$" err)" = 1 ] ||
    { cat err >&2; fail "no single line for the unreadable folder"; }
  expect_err "iwpconv: tree/secret.iwp: cannot open: Permission denied"
  expect_err "iwpconv: 5 files: 4 converted, 1 failed, 1 folder or file that cannot be read, in "
  [ "$(find converted -type f | wc -l)" = 4 ] || fail "the readable documents were not converted"
  has_manifests || return 0
  [ "$(jq -r 'select(.input == "tree/locked") | .status + " " + .error' m.jsonl)" = \
    "failed cannot read the folder: Permission denied" ] || { cat m.jsonl >&2; fail "no failed entry for the folder"; }
  [ "$(jq -r 'select(.input == "tree/secret.iwp") | .status' m.jsonl)" = failed ] || fail "no failed entry for the file"
  # The check against the inputs names the document that is missing.
  set +e
  "$IWPMANIFEST" check --no-verify --inputs inputs.list m.jsonl 2> check.err
  status=$?
  set -e
  [ "$status" = 1 ] || fail "iwpmanifest check: status $status"
  grep -qF "tree/locked/kept.iwp: is in the list of inputs but in no manifest" check.err ||
    { cat check.err >&2; fail "the check does not show the missing document"; }
}

# Bytes at the start of a file of another kind, then what would pass for a Wang IWP
# header cut short: a first word, a stream at block 2 past the end, the list's end.
foreign() {
  local name=$1 start=$2
  python3 - "$name" "$start" <<'EOF'
import sys
name, start = sys.argv[1], sys.argv[2].encode('latin-1').decode('unicode_escape').encode('latin-1')
body = bytearray(1500)
body[256:268] = bytes([1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0xff, 0xff])
body[:len(start)] = start
open(name, 'wb').write(body)
EOF
}

case_truncated() {
  head -c 1500 "$EX/memo.iwp" > cut.iwp
  run -q --force-format cut.iwp
  cp out forced.txt
  [ "$(wc -c < forced.txt)" -gt 400 ] || fail "the forced conversion is short"
  # A document cut short: what it holds, a warning, status 1.
  run cut.iwp
  expect_status 1
  cmp -s out forced.txt || fail "the cut document did not convert what it holds"
  expect_err "iwpconv: cut.iwp: truncated: the header lists a text stream at block 2, but the file ends at 1500 bytes, in block 1; converted as far as it goes"
  run info cut.iwp
  expect_status 0
  grep -qF "problem: truncated: the header lists a text stream at block 2" out || { cat out; fail "info"; }
  head -c 700 "$EX/letter.iwp" > header_only.iwp
  run -q -o header_only.txt header_only.iwp
  expect_status 1
  expect_err "truncated: the header lists a text stream at block 1, but the file ends at 700 bytes, in block 0"

  # Other kinds of file stay refused, and say what they look like.
  printf '%%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%%%EOF\n' > report.pdf
  foreign forged.pdf '%PDF-1.7\n'
  cp "$EX/letter.odt" letter.odt 2>/dev/null || { foreign letter.odt 'PK\x03\x04'; }
  foreign forged.zip 'PK\x03\x04\x14\x00'
  foreign minutes.doc '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1'
  foreign scan.png '\x89PNG\r\n\x1a\n'
  foreign photo.jpg '\xff\xd8\xff\xe0'
  head -c 3000 /dev/zero | tr '\0' 'x' > notes.txt
  local -a cases=(
    "report.pdf|a PDF document" "forged.pdf|a PDF document"
    "letter.odt|a ZIP archive" "forged.zip|a ZIP archive"
    "minutes.doc|an OLE compound file" "scan.png|a PNG image" "photo.jpg|a JPEG image"
    "notes.txt|a text file"
  )
  for c in "${cases[@]}"; do
    local file=${c%%|*} kind=${c#*|}
    run -q -d outs "$file"
    expect_status 1
    expect_err "iwpconv: $file: not a Wang IWP document: it looks like $kind"
    expect_no_err "--force-format"
    expect_lines err 1
    [ ! -e outs ] || fail "$file: an output was written"
  done
}

case_skipped() {
  "$MAKE_DOCS" tree tree 6
  local -a manifest=()
  has_manifests && manifest=(--manifest m.jsonl)
  run -q -r tree -d converted
  expect_status 0
  # Again: every output is there, and kept. One line says so; the status is 0.
  run -r tree -d converted "${manifest[@]}"
  expect_status 0
  expect_err "iwpconv: 6 skipped: their outputs exist; --force replaces them"
  expect_err "iwpconv: 6 files: 0 converted, 6 skipped, 0 failed, in "
  expect_lines err 2
  has_manifests && { [ "$(jq -r .status m.jsonl | sort -u)" = skipped ] || fail "the manifest does not say skipped"; }
  # -v names each; a failure beside them still fails the run.
  run -v -r tree -d converted
  [ "$(grep -c "exists; skipped (--force replaces it)$" err)" = 6 ] || { cat err >&2; fail "-v: not one line per input"; }
  run -q -d converted -r tree missing.iwp
  expect_status 1
  expect_err "iwpconv: 6 skipped: their outputs exist; --force replaces them"
  expect_err "iwpconv: missing.iwp: cannot open: No such file or directory"
  run -q --force -r tree -d converted
  expect_status 0
  expect_no_err "skipped"
}

case_quoting() {
  # Each diagnostic stays on one line and names the file as GNU coreutils would.
  local -a names=(plain.iwp "two words.iwp" "it's.iwp" $'new\nline.iwp' $'latin\351.iwp' "Café.iwp" 'a:b.iwp'
                  $'tab\there.iwp' '~home.iwp')
  for n in "${names[@]}"; do
    run -q -- "$n"
    expect_status 1
    expect_lines err 1
    local ours theirs
    ours=$(sed -n 's/^iwpconv: \(.*\): cannot open: No such file or directory$/\1/p' err)
    theirs=$(LC_ALL=C.UTF-8 cat -- "$n" 2>&1 | sed -n 's/^cat: \(.*\): No such file or directory$/\1/p' || true)
    [ -n "$theirs" ] || fail "cat gave no name for $n"
    [ "$ours" = "$theirs" ] || fail "quoted as $ours, coreutils says $theirs"
  done
  # info --json: a name that is not UTF-8 as its bytes, an unreadable file as an error
  # object, and the files after them still described.
  cp "$EX/letter.iwp" $'latin\351.iwp'
  run info --json $'latin\351.iwp' missing.iwp "$EX/memo.iwp"
  expect_status 1
  expect_lines out 3
  [ "$(sed -n 1p out | jq -r .file.hex)" = 6c6174696ee92e697770 ] || { cat out; fail "the name is not in its hex form"; }
  [ "$(sed -n 2p out | jq -r '.file + ": " + .error')" = "missing.iwp: cannot open: No such file or directory" ] ||
    { cat out; fail "no error object for the missing file"; }
  sed -n 3p out | jq -e '.streams | length == 2' > /dev/null || fail "the file after them was not described"
}

case_output_paths() {
  # The rule that --help states, for each way of naming an input.
  mkdir -p sub/tree/a outside
  cp "$EX/letter.iwp" sub/tree/a/x.iwp
  cp "$EX/memo.iwp" outside/y.iwp
  cd sub
  "$IWPCONV" -q -r tree -d ../by_tree
  [ -f ../by_tree/a/x.txt ] || fail "-r tree: tree/a/x.iwp does not give DIR/a/x.txt"
  "$IWPCONV" -q -d ../plain tree/a/x.iwp
  "$IWPCONV" -q -d ../dotted ./tree/a/x.iwp
  [ -f ../plain/tree/a/x.txt ] && [ -f ../dotted/tree/a/x.txt ] || fail "a/x.iwp and ./a/x.iwp differ"
  "$IWPCONV" -q -d ../away ../outside/y.iwp "$W/outside/y.iwp" 2> ../err || true
  [ -f ../away/y.txt ] || fail "../x.iwp does not give DIR/x.txt"
  grep -qF "its output ../away/y.txt is also that of ../outside/y.iwp" ../err || { cat ../err >&2; fail "/b/x.iwp"; }
  cd ..
  "$IWPCONV" --help | grep -qF "with -r the root is the DIR argument it was found in" || fail "--help lacks the rule"
  has_manifests || return 0
  # A manifest of ./tree/... against a list of tree/...: one path each.
  cd sub
  "$IWPCONV" -q -d ../checked --manifest ../m.jsonl ./tree/a/x.iwp
  echo tree/a/x.iwp > ../list
  "$IWPMANIFEST" check -q --inputs ../list ../m.jsonl 2> ../err || { cat ../err >&2; fail "./tree/a/x.iwp is not tree/a/x.iwp"; }
}

case_conventions() {
  # Long options do what the short ones do; format names in any case.
  run -q -f text -o short.txt "$EX/letter.iwp"
  run --quiet --format TEXT --output long.txt "$EX/letter.iwp"
  expect_status 0
  cmp -s short.txt long.txt || fail "--format --output differ from -f -o"
  mkdir docs && cp "$EX"/*.iwp docs/
  run --quiet --recursive --jobs 2 -d tree_out docs
  expect_status 1  # the damaged example
  [ -f tree_out/letter.txt ] || fail "--recursive --jobs converted nothing"
  for tool in "$IWPCONV" "$IWPTRACE" "$IWPMANIFEST"; do
    [ "$tool" = none ] && continue
    "$tool" --help > help.txt || fail "$tool --help: status $?"
    grep -q "^usage: " help.txt || fail "$tool --help prints no usage"
    "$tool" --version > version.txt || fail "$tool --version: status $?"
    grep -qE "^$(basename "$tool") [0-9]+\.[0-9]+\.[0-9]+" version.txt || fail "$tool --version: $(cat version.txt)"
  done
  # A single conversion to standard output is its own summary.
  run "$EX/letter.iwp"
  expect_status 0
  [ ! -s err ] || { cat err >&2; fail "a summary after a single conversion to standard output"; }
  # Counts read as words do.
  run info "$EX/letter.iwp"
  grep -qF "chain of 1 block, end marker found" out || { cat out; fail "1 block"; }
  grep -qF "size: 2048 bytes, 2 blocks" out || fail "2 blocks"
  # Ctrl-C says what was left.
  "$MAKE_DOCS" large large.iwp 20000
  set -m
  "$IWPCONV" -j 1 -f trace -d interrupted large.iwp "$EX/letter.iwp" 2> err &
  local pid=$!
  set +m
  local waited=0
  until [ -n "$(find interrupted -name '.large.trace.iwpconv-*' -size +0 2>/dev/null)" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the conversion ended before it could be interrupted"
    sleep 0.005
    waited=$((waited + 1))
    [ "$waited" -lt 4000 ] || fail "no temporary file appeared"
  done
  kill -INT "$pid"
  wait "$pid" || true
  expect_err "iwpconv: interrupted after 0 of 2 files: 2 not converted, and no output left half-written"
  # The manual pages render without a warning; the completion offers every long option.
  if command -v groff > /dev/null; then
    for page in iwpconv iwptrace iwpmanifest; do
      LC_ALL=C.UTF-8 groff -man -ww -z "$EX/../docs/man/$page.1" 2> groff.err
      [ ! -s groff.err ] || { cat groff.err >&2; fail "$page.1 has warnings"; }
    done
  elif [ -n "${CI:-}" ]; then
    fail "no groff to check the manual pages"
  fi
  "$IWPCONV" --help | grep -oE -- '--[a-z-]+' | sort -u > help_options
  bash -c 'source "$1"; COMP_WORDS=(iwpconv --); COMP_CWORD=1; _iwpconv; printf "%s\n" "${COMPREPLY[@]}"' _ \
    "$EX/../tools/completion/iwpconv" | grep -- '^--' | sort -u > completed_options
  diff help_options completed_options > /dev/null ||
    fail "the completion's options differ from --help: $(diff help_options completed_options | tr '\n' ' ')"
}

case_provenance() {
  has_librevenge || exit 77
  cp "$EX/letter.iwp" 'Smith & Sons.iwp'
  run -q -f html 'Smith & Sons.iwp'
  grep -qF "<title>Smith &amp; Sons.iwp</title>" out || fail "the HTML title is not the file name"
  local version
  version=$("$IWPCONV" --version | sed -n 's/^iwpconv //p')
  # ODF metadata: the name, the generator, the warnings of a damaged document; no date.
  meta() {
    python3 - "$1" <<'EOF'
import sys, zipfile, xml.dom.minidom
data = zipfile.ZipFile(sys.argv[1]).read('meta.xml') if sys.argv[1].endswith('.odt') else open(sys.argv[1], 'rb').read()
doc = xml.dom.minidom.parseString(data)
for tag in ('dc:title', 'meta:generator', 'dc:description', 'meta:creation-date'):
    for node in doc.getElementsByTagName(tag):
        print(tag + '=' + ''.join(n.data for n in node.childNodes).replace('\n', '|'))
EOF
  }
  env -u SOURCE_DATE_EPOCH "$IWPCONV" -q -f odt -o letter.odt "$EX/letter.iwp"
  meta letter.odt > letter.meta
  grep -qxF "dc:title=letter.iwp" letter.meta || { cat letter.meta; fail "odt: no dc:title"; }
  grep -q "^meta:generator=iwpconv $version" letter.meta || { cat letter.meta; fail "odt: no generator"; }
  ! grep -q "creation-date\|description" letter.meta || fail "odt: a date or warnings without a cause"
  env -u SOURCE_DATE_EPOCH "$IWPCONV" -q -f odt -o again.odt "$EX/letter.iwp"
  cmp -s letter.odt again.odt || fail "two runs gave different packages"
  set +e
  env -u SOURCE_DATE_EPOCH "$IWPCONV" -q -f fodt -o damaged.fodt "$EX/damaged.iwp"
  set -e
  meta damaged.fodt > damaged.meta
  grep -qxF "dc:description=damaged: text stream 1: the file ends inside block 2|damaged: text stream 1: no end marker found" \
    damaged.meta || { cat damaged.meta; fail "fodt: the warnings are not in the metadata"; }
  SOURCE_DATE_EPOCH=1700000000 "$IWPCONV" -q -f odt -o dated.odt "$EX/letter.iwp"
  meta dated.odt | grep -qxF "meta:creation-date=2023-11-14T22:13:20Z" || fail "SOURCE_DATE_EPOCH gave no date"
  # LibreOffice reads the title and the warnings, and keeps them when it saves.
  if ! command -v soffice > /dev/null; then
    [ -z "${CI:-}" ] || fail "no LibreOffice to read the metadata"
    return 0
  fi
  HOME="$W/home" timeout 180 soffice "-env:UserInstallation=file://$W/profile" --headless --norestore \
    --convert-to odt --outdir resaved damaged.fodt > soffice.log 2>&1 || { cat soffice.log >&2; fail "soffice failed"; }
  meta resaved/damaged.odt > resaved.meta
  grep -qxF "dc:title=damaged.iwp" resaved.meta || { cat resaved.meta; fail "LibreOffice lost the title"; }
  grep -qF "dc:description=damaged: text stream 1: the file ends inside block 2" resaved.meta ||
    { cat resaved.meta; fail "LibreOffice lost the warnings"; }
}

"case_$case_name"
echo "passed: $case_name"
