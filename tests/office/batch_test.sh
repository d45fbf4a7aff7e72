#!/usr/bin/env bash
# A batch of 200 generated documents to pdf with -j 4, as an archive is converted:
#   - every document converted into a PDF, the manifest says so, and --resume then
#     converts none again and starts no LibreOffice;
#   - LibreOffice started at most once per worker (counted by a soffice that logs each
#     start and runs the real one);
#   - no LibreOffice process, profile or temporary file left once iwpconv has ended,
#     also when SIGTERM or SIGKILL ends it in the middle of the batch, and after SIGTERM
#     no temporary output left behind;
#   - a document over --office-timeout fails, and the next one is converted by a new
#     LibreOffice;
#   - without LibreOffice, -f pdf fails at once, naming the package to install.
# Prints what the batch cost per document.
#
#   batch_test.sh IWPCONV MAKE_OFFICE_DOCUMENTS WORK
set -euo pipefail
iwpconv=$1 make_documents=$2 work=$3
count=200 jobs=4

fail() { echo "batch_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/tmp"
work=$(cd "$work" && pwd)
# LibreOffice's profiles go below TMPDIR: the processes of this test are those whose
# command line names it or the soffice below.
export TMPDIR=$work/tmp
"$make_documents" "$work/in" BATCH "$count"

soffice=$(command -v soffice) || fail "no soffice on the PATH"
cat >"$work/soffice" <<EOF
#!/bin/sh
echo start >>"$work/starts"
exec "$soffice" "\$@"
EOF
chmod +x "$work/soffice"

leftovers() { pgrep -f -- "$work/(tmp|soffice)" || true; }
wait_gone() {
  # A loaded machine (or a sanitizer build) may take some seconds to end LibreOffice.
  for _ in $(seq 1 300); do
    [ -z "$(leftovers)" ] && break
    sleep 0.1
  done
  [ -z "$(leftovers)" ] || fail "LibreOffice processes left behind after $1: $(leftovers | tr '\n' ' ')"
  # Its profile and temporary files go with it.
  [ -z "$(ls -A "$work/tmp")" ] || fail "files left in TMPDIR after $1: $(ls -A "$work/tmp")"
}

# The batch.
start=$(date +%s.%N)
"$iwpconv" -q -r -f pdf -j "$jobs" --soffice "$work/soffice" -d "$work/out" --manifest "$work/run.jsonl" "$work/in" \
  || fail "iwpconv -f pdf -j $jobs: status $?"
end=$(date +%s.%N)
wait_gone "the batch"
pdfs=$(find "$work/out" -name '*.pdf' | wc -l)
[ "$pdfs" -eq "$count" ] || fail "$pdfs PDFs of $count documents"
for f in "$work"/out/*.pdf; do
  [ "$(head -c 5 "$f")" = "%PDF-" ] || fail "$f is not a PDF"
done
converted=$(grep -c '"status":"converted' "$work/run.jsonl" || true)
[ "$converted" -eq "$count" ] || fail "the manifest records $converted of $count converted"
starts=$(wc -l <"$work/starts")
[ "$starts" -le "$jobs" ] || fail "LibreOffice started $starts times for $jobs workers"
[ -z "$(find "$work/out" -name '.*.iwpconv-*')" ] || fail "temporary outputs left behind"
awk -v s="$start" -v e="$end" -v n="$count" -v j="$jobs" -v k="$starts" 'BEGIN {
  printf "batch_test: %d documents to pdf with -j %d in %.1f s: %.3f s a document, %d LibreOffice starts\n",
         n, j, e - s, (e - s) / n, k }'

# Resumed: all done before; no LibreOffice is needed.
: >"$work/starts"
"$iwpconv" -r -f pdf -j "$jobs" --soffice "$work/soffice" -d "$work/out" --manifest "$work/run.jsonl" --resume \
  "$work/in" 2>"$work/resume.err" || fail "--resume: status $?: $(cat "$work/resume.err")"
grep -q "$count done before" "$work/resume.err" || fail "--resume: $(cat "$work/resume.err")"
[ ! -s "$work/starts" ] || fail "--resume started LibreOffice with nothing to convert"

# SIGTERM in the middle of the batch.
: >"$work/starts"
"$iwpconv" -q -r -f pdf -j "$jobs" --soffice "$work/soffice" -d "$work/out2" "$work/in" &
pid=$!
for _ in $(seq 1 600); do
  [ "$(find "$work/out2" -name '*.pdf' 2>/dev/null | wc -l)" -ge 8 ] && break
  sleep 0.1
done
[ "$(find "$work/out2" -name '*.pdf' | wc -l)" -ge 8 ] || fail "the batch to be interrupted wrote no PDFs"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 143 ] || fail "iwpconv ended by SIGTERM with status $status"
wait_gone "SIGTERM"
[ -z "$(find "$work/out2" -name '.*.iwpconv-*')" ] || fail "temporary outputs left behind after SIGTERM"
done_before_term=$(find "$work/out2" -name '*.pdf' | wc -l)
[ "$done_before_term" -lt "$count" ] || fail "SIGTERM came after the batch's end"

# SIGKILL: iwpconv cannot clean up, its bridges notice that it is gone.
"$iwpconv" -q -r -f pdf -j "$jobs" --soffice "$work/soffice" -d "$work/out3" "$work/in" &
pid=$!
for _ in $(seq 1 600); do
  [ "$(find "$work/out3" -name '*.pdf' 2>/dev/null | wc -l)" -ge 8 ] && break
  sleep 0.1
done
{ kill -KILL "$pid" && wait "$pid"; } 2>/dev/null || true
wait_gone "SIGKILL"

# The time limit: a document LibreOffice takes seconds over fails, its LibreOffice is
# ended, and the next document gets a new one.
"$make_documents" "$work/single"
: >"$work/starts"
status=0
"$iwpconv" -q -j 1 -f pdf --office-timeout 1 --soffice "$work/soffice" -d "$work/limit" \
  "$work/single/long.iwp" "$work/single/tables.iwp" 2>"$work/limit.err" || status=$?
[ "$status" -eq 1 ] || fail "--office-timeout 1: status $status: $(cat "$work/limit.err")"
grep -q "long.iwp: LibreOffice took longer than the time limit of 1 s" "$work/limit.err" \
  || fail "--office-timeout 1: $(cat "$work/limit.err")"
[ ! -e "$work/limit/long.pdf" ] && [ -s "$work/limit/tables.pdf" ] || fail "--office-timeout 1: $(ls "$work/limit")"
[ "$(wc -l <"$work/starts")" -eq 2 ] || fail "--office-timeout 1: $(wc -l <"$work/starts") LibreOffice starts"
wait_gone "the time limit"

# Without LibreOffice.
status=0
PATH=/nonexistent "$iwpconv" -f pdf -d "$work/none" "$work/in/001.iwp" 2>"$work/none.err" || status=$?
[ "$status" -eq 1 ] || fail "-f pdf without LibreOffice: status $status"
grep -q "libreoffice-writer-nogui" "$work/none.err" || fail "-f pdf without LibreOffice: $(cat "$work/none.err")"
[ ! -e "$work/none" ] || fail "-f pdf without LibreOffice wrote output"

echo "batch_test: $count documents converted, at most one LibreOffice per worker, none left behind"
