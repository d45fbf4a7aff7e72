#!/usr/bin/env bash
# Checks the installed Debian packages as a user meets them, from the checkout's
# examples: iwpconv on the PATH converts each to exactly its committed text and odt; the
# man page; the file type; a C host built with pkg-config against the installed headers;
# and the module loaded by its path alone.
#
#   tests/install/check_installed_packages.sh IWPCONV_DEB
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$1
work=$(mktemp -d /tmp/iwp.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

iwpconv=$(command -v iwpconv) || fail "no iwpconv on the PATH"
[ "$iwpconv" = /usr/bin/iwpconv ] || fail "iwpconv on the PATH is $iwpconv, not the package's"
for input in examples/*.iwp; do
  name=${input%.iwp}
  for format in text odt; do
    ext=$format
    [ "$format" = text ] && ext=txt
    # damaged.iwp is converted as far as it goes, with status 1.
    status=0
    iwpconv -q -f "$format" -o "$work/out.$ext" "$input" 2>"$work/stderr" || status=$?
    if [ "$status" != 0 ] && ! { [ "$status" = 1 ] && grep -q ': damaged: ' "$work/stderr"; }; then
      cat "$work/stderr" >&2
      fail "iwpconv -f $format $input: status $status"
    fi
    cmp "$work/out.$ext" "$name.$ext" || fail "iwpconv -f $format $input differs from $name.$ext"
    rm "$work/out.$ext"
  done
done
echo "ok: the installed iwpconv converts every example to its committed text and odt"

# The man page, once the package has it.
if dpkg-deb -c "$deb" | grep -q '/man1/iwpconv\.1'; then
  man -w iwpconv >/dev/null || fail "man -w iwpconv finds no page"
  echo "ok: man -w iwpconv: $(man -w iwpconv)"
else
  echo "note: $deb holds no man page for iwpconv; not checked"
fi

type=$(xdg-mime query filetype examples/letter.iwp)
[ "$type" = application/x-wang-iwp ] || fail "xdg-mime names examples/letter.iwp '$type'"
echo "ok: xdg-mime query filetype examples/letter.iwp: $type"

# shellcheck disable=SC2046  # pkg-config's flags are words
cc -std=c99 -Wall -Wextra -Werror tests/install/installed_host.c $(pkg-config --cflags --libs iwpfilter) \
  -o "$work/installed_host"
"$work/installed_host" examples/memo.iwp >"$work/memo.txt" || fail "the C host built with pkg-config fails"
cmp "$work/memo.txt" examples/memo.txt || fail "the C host's text of memo.iwp differs from examples/memo.txt"
echo "ok: a C host built with pkg-config --cflags --libs iwpfilter converts examples/memo.iwp"

cc -std=c99 -Wall -Wextra -Werror tests/install/load_module.c -ldl -o "$work/load_module"
module=$(pkg-config --variable=module iwpfilter)
env -u LD_LIBRARY_PATH "$work/load_module" "$module" || fail "the module $module cannot be loaded by its path"
echo "ok: $module loads by its path"
