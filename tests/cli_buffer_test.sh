#!/bin/sh
# orvex pack and unpack on real files: round trip, an independent decoder (xz) reads the stream,
# every failure exits non-zero without leaving OUT behind, '-' is standard input and output,
# and an existing OUT is replaced only with --force and only when it is a regular file.
# Usage: cli_buffer_test.sh ORVEX
set -eu
orvex=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

head -c 300000 /dev/urandom > "$dir/random"
seq 1 5000 > "$dir/other"
i=0; while [ $i -lt 2000 ]; do echo "line $i of a text that packs well"; i=$((i+1)); done > "$dir/text"

"$orvex" pack "$dir/text" "$dir/text.orvx" --password "pässword" -q
"$orvex" unpack "$dir/text.orvx" "$dir/text.out" --password "pässword" -q
cmp "$dir/text" "$dir/text.out" || fail "round trip with a password"

# Without a password the stream is plain LZMA: props + 64-bit size + stream is a .lzma file.
"$orvex" pack "$dir/text" "$dir/plain.orvx" --level 9 -q
size=$(wc -c < "$dir/text")
{
  dd if="$dir/plain.orvx" bs=1 skip=8 count=5 2>/dev/null
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $((size >> 8 & 255)) $((size >> 16 & 255)) $((size >> 24 & 255)))"
  printf '\000\000\000\000'
  tail -c +14 "$dir/plain.orvx"
} > "$dir/plain.lzma"
xz --format=lzma -dc "$dir/plain.lzma" | cmp - "$dir/text" || fail "xz does not read the stream"

expect_failure() {
  out=$1; shift
  if "$orvex" "$@" 2>"$dir/err"; then fail "$* succeeded"; fi
  [ -s "$dir/err" ] || fail "$* printed no message"
  [ ! -e "$out" ] || fail "$* left $out behind"
}
expect_failure "$dir/r.orvx" pack "$dir/random" "$dir/r.orvx"
grep -q "code -2" "$dir/err" || fail "pack of random bytes does not name code -2"
expect_failure "$dir/x.out" unpack "$dir/text" "$dir/x.out"
expect_failure "$dir/y.out" unpack "$dir/text.orvx" "$dir/y.out" --password wrong
expect_failure "$dir/z.orvx" pack "$dir/missing" "$dir/z.orvx"
# '-' for IN and OUT; the line that would mix into the data is left out.
"$orvex" pack - - < "$dir/text" | "$orvex" unpack - - > "$dir/piped" || fail "pack - - | unpack - -"
cmp "$dir/text" "$dir/piped" || fail "the round trip through pipes differs"
"$orvex" pack - - -v < "$dir/text" 2>"$dir/err" >/dev/null && grep -q "^-	" "$dir/err" ||
  fail "pack - - -v said: $(cat "$dir/err")"

# An existing OUT: refused without --force; with it a regular file is replaced keeping its mode,
# and a link, a hard-linked file, a FIFO or a device is refused and stays as it was.
"$orvex" pack "$dir/text" "$dir/kept" -q
chmod 600 "$dir/kept"
cp -p "$dir/kept" "$dir/kept.before"
if "$orvex" pack "$dir/other" "$dir/kept" -q 2>"$dir/err"; then fail "pack replaced OUT without --force"; fi
cmp -s "$dir/kept" "$dir/kept.before" && grep -q -- "--force" "$dir/err" || fail "without --force: $(cat "$dir/err")"
"$orvex" unpack "$dir/text.orvx" "$dir/kept" --password "pässword" --force -q
cmp -s "$dir/kept" "$dir/text" && [ "$(stat -c %a "$dir/kept")" = 600 ] || fail "--force did not replace OUT, mode kept"
ln -s "$dir/target" "$dir/link"
echo target > "$dir/target"
ln "$dir/target" "$dir/hard"
mkfifo "$dir/fifo"
for out in "$dir/link" "$dir/hard" "$dir/fifo" /dev/null; do
  if "$orvex" pack "$dir/text" "$out" --force -q 2>"$dir/err"; then fail "pack --force wrote $out"; fi
  [ -s "$dir/err" ] || fail "pack --force $out printed no message"
done
[ -L "$dir/link" ] && [ -p "$dir/fifo" ] && [ "$(cat "$dir/target")" = target ] || fail "a refused OUT was changed"

if "$orvex" pack only-one 2>/dev/null; then fail "pack with one argument succeeded"; fi
"$orvex" pack --help | grep -q "Usage: orvex pack" || fail "pack --help"
"$orvex" --help | grep -q unpack || fail "orvex --help"
echo ok
