#!/usr/bin/env bash
# iwpconv under failing reads: the k-th pread(2) of the process fails, for every k of
# the conversion of each document, once and from then on. The filter reads a failed read
# as the end of the data, so the converter must tell: status 1, "cannot read" on
# standard error, and no output (not even a temporary). Runs past the last read convert
# as without the shim.
#   iwpconv_read_faults.sh IWPCONV SHIM MAKE_DOCUMENTS EXAMPLES WORKDIR FORMAT...
set -euo pipefail
IWPCONV=$1 SHIM=$2 MAKE_DOCS=$3 EX=$4 W=$5
shift 5
FORMATS=("$@")
rm -rf "$W" && mkdir -p "$W"
cd "$W"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A document read whole (below 64 KB) and one read during the conversion.
cp "$EX/memo.iwp" "$EX/two_streams.iwp" .
"$MAKE_DOCS" large large.iwp 200 >/dev/null

runs=0
for doc in memo.iwp two_streams.iwp large.iwp; do
  for format in "${FORMATS[@]}"; do
    "$IWPCONV" -q -f "$format" -o "whole.$doc.$format" "$doc" || fail "$doc does not convert without faults"
    FAIL_PREAD_COUNT_FILE=count LD_PRELOAD="$SHIM" "$IWPCONV" -q -f "$format" -o "counted.$doc.$format" "$doc"
    cmp -s "whole.$doc.$format" "counted.$doc.$format" || fail "the shim alone changes the output of $doc"
    reads=$(cat count)
    [ "$reads" -ge 1 ] || fail "no pread counted for $doc"
    for mode in once from_then; do
      for ((k = 1; k <= reads + 1; k++)); do
        rm -f "out.$format" err
        set +e
        if [ "$mode" = once ]; then
          FAIL_PREAD=$k LD_PRELOAD="$SHIM" "$IWPCONV" -q -f "$format" -o "out.$format" "$doc" 2>err
        else
          FAIL_PREAD=$k FAIL_PREAD_FROM_THEN=1 LD_PRELOAD="$SHIM" "$IWPCONV" -q -f "$format" -o "out.$format" "$doc" 2>err
        fi
        status=$?
        set -e
        runs=$((runs + 1))
        where="$doc, $format, read $k failing $mode"
        if ((k > reads)); then
          [ "$status" = 0 ] || { cat err >&2; fail "$where: status $status past the last read"; }
          cmp -s "whole.$doc.$format" "out.$format" || fail "$where: the output differs past the last read"
          continue
        fi
        [ "$status" = 1 ] || { cat err >&2; fail "$where: status $status, expected 1"; }
        grep -qF "cannot read: " err || { cat err >&2; fail "$where: no clear error"; }
        [ ! -e "out.$format" ] || fail "$where: an output was left"
        left=$(find . -name '.*.iwpconv-*' | head -1)
        [ -z "$left" ] || fail "$where: a temporary file was left: $left"
      done
    done
  done
done
echo "$runs runs"
