# Shared by the command-line tests of iwpconv, which run one case each:
#   SCRIPT CASE IWPCONV MAKE_DOCUMENTS EXAMPLES WORKDIR [MORE...]
# Sourced, it takes case_name, IWPCONV, MAKE_DOCS, EX and W from those arguments and
# works in WORKDIR, emptied first. run() keeps iwpconv's standard output in the file
# that run_stdout names (out, unless the script names another) and its standard error
# in err; the expect_ functions check them. Exit status 0: passed; 1: failed; 77: skipped.
set -euo pipefail
case_name=$1 IWPCONV=$2 MAKE_DOCS=$3 EX=$4 W=$5
rm -rf "$W" && mkdir -p "$W"
cd "$W"

run_stdout=out
fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }
# Runs iwpconv: its status, standard output and standard error go to $status,
# $run_stdout and err.
run() {
  set +e
  "$IWPCONV" "$@" >"$run_stdout" 2>err
  status=$?
  set -e
}
expect_status() { [ "$status" = "$1" ] || { cat err >&2; fail "status $status, expected $1"; }; }
expect_err() { grep -qF -- "$1" err || { cat err >&2; fail "standard error lacks: $1"; }; }
expect_no_err() { ! grep -qF -- "$1" err || { cat err >&2; fail "standard error has: $1"; }; }
expect_same() { cmp -s "$1" "$2" || fail "$1 differs from $2"; }
expect_lines() { [ "$(wc -l < "$1")" = "$2" ] || { cat "$1" >&2; fail "$1: $2 lines expected"; }; }
# The temporaries iwpconv writes beside an output before it renames them, below DIR
# (default .): temporaries [DIR [FIND-TESTS...]].
temporaries() { find "${1:-.}" -name '.*.iwpconv-*' "${@:2}" 2> /dev/null || true; }
no_temporaries() {
  local left
  left=$(temporaries "$@" | head -1)
  [ -z "$left" ] || fail "a temporary file was left behind: $left"
}
