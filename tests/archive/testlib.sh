# Shared by the batch tests: failing with a message, and checking a command's status and
# what it printed.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_status STATUS COMMAND...: runs COMMAND, keeps its stdout and stderr in $out and
# $err, and fails unless it exits with STATUS.
expect_status() {
  local want=$1
  shift
  local got=0
  out=$("$@" 2>"$scratch/stderr") || got=$?
  err=$(cat "$scratch/stderr")
  [ "$got" = "$want" ] || fail "$* exited $got, not $want; stderr: $err"
}

# expect_in TEXT PATTERN: fails unless TEXT holds PATTERN (a fixed string).
expect_in() {
  grep -qF -- "$2" <<<"$1" || fail "no '$2' in: $1"
}

# A manifest line for a file converted by copying it, from the files as they are now.
# manifest_line INPUT OUTPUT [STATUS]
manifest_line() {
  local status=${3:-converted}
  jq -cn --arg in "$1" --arg out "$2" --arg status "$status" \
    --arg isha "$(sha256sum <"$1" | cut -c1-64)" --argjson size "$(stat -c %s "$1")" \
    --arg osha "$(sha256sum <"$2" | cut -c1-64)" \
    '{input:$in, input_size:$size, input_sha256:$isha, output:$out, output_sha256:$osha,
      format:"text", charset:"latin1", status:$status, warnings:[], error:null,
      text_streams:1, characters:5, duration_s:0.001, tool_version:"t", filter_version:"f"}'
}
