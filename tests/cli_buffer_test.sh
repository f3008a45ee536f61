#!/bin/sh
# orvex pack and unpack on real files: round trip, an independent decoder (xz) reads the stream,
# every failure exits non-zero without leaving OUT behind, '-' is standard input and output,
# and an existing OUT (of pack, unpack and salvage alike) is replaced only with --force and only
# when it is a regular file.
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

# The options reach the encoder: the header's property bytes (lc, lp, pb and the dictionary), and
# the stream for those that the header does not record.
props() { dd if="$1" bs=1 skip=8 count=5 2>/dev/null | od -An -tx1 | tr -s ' ' | sed 's/^ //'; }
while IFS='|' read -r options want; do
  # shellcheck disable=SC2086
  "$orvex" pack "$dir/text" "$dir/o.orvx" $options -f -q || fail "pack $options"
  [ "$(props "$dir/o.orvx")" = "$want" ] || fail "pack $options wrote the properties $(props "$dir/o.orvx"), not $want"
done <<'TABLE'
|5d 00 00 00 01
--level 3|5d 00 00 10 00
--level 9|5d 00 00 00 04
--dict 64K --lc 0 --lp 1 --pb 3|90 00 00 01 00
--lc 8 --lp 4 --pb 4 --dict 4K|e0 00 10 00 00
TABLE
"$orvex" pack "$dir/text" "$dir/fb.orvx" --fb 273 -q
"$orvex" pack "$dir/text" "$dir/default.orvx" -q
"$orvex" pack "$dir/text" "$dir/one.orvx" --threads 1 -q
"$orvex" pack "$dir/text" "$dir/two.orvx" --threads 2 -q
cmp -s "$dir/fb.orvx" "$dir/default.orvx" && fail "--fb 273 changed nothing"
cmp "$dir/one.orvx" "$dir/two.orvx" || fail "--threads 1 and 2 packed different bytes"

expect_failure() {
  out=$1; shift
  if "$orvex" "$@" 2>"$dir/err"; then fail "$* succeeded"; fi
  [ -s "$dir/err" ] || fail "$* printed no message"
  [ ! -e "$out" ] || fail "$* left $out behind"
}
expect_failure "$dir/r.orvx" pack "$dir/random" "$dir/r.orvx"
grep -q "cannot pack: the data cannot be packed smaller than it is" "$dir/err" ||
  fail "pack of random bytes said: $(cat "$dir/err")"
expect_failure "$dir/x.out" unpack "$dir/text" "$dir/x.out"
grep -q "cannot unpack: not a packed buffer" "$dir/err" || fail "unpack of a plain file said: $(cat "$dir/err")"
expect_failure "$dir/y.out" unpack "$dir/text.orvx" "$dir/y.out" --password wrong
grep -q "cannot unpack: damaged, or not the password" "$dir/err" || fail "unpack with a wrong password said: $(cat "$dir/err")"
expect_failure "$dir/z.orvx" pack "$dir/missing" "$dir/z.orvx"
# '-' for IN and OUT; the line that would mix into the data is left out.
"$orvex" pack - - < "$dir/text" | "$orvex" unpack - - > "$dir/piped" || fail "pack - - | unpack - -"
cmp "$dir/text" "$dir/piped" || fail "the round trip through pipes differs"
"$orvex" pack - - -v < "$dir/text" 2>"$dir/err" >/dev/null && grep -q "^-	" "$dir/err" ||
  fail "pack - - -v said: $(cat "$dir/err")"
# IN a pipe by its name (as <(cmd) names one) or a FIFO, for pack and unpack alike; a folder stays
# refused.
cat "$dir/text" | "$orvex" pack /dev/stdin "$dir/named.orvx" -q || fail "pack of a pipe by its name"
cat "$dir/named.orvx" | "$orvex" unpack /dev/stdin "$dir/named.out" -q || fail "unpack of a pipe by its name"
cmp -s "$dir/text" "$dir/named.out" || fail "the round trip through named pipes differs"
mkfifo "$dir/in.fifo"
cat "$dir/text" > "$dir/in.fifo" &
"$orvex" pack "$dir/in.fifo" "$dir/fifo.orvx" -q 2>"$dir/err" || fail "pack of a FIFO: $(cat "$dir/err")"
wait
cat "$dir/fifo.orvx" > "$dir/in.fifo" &
"$orvex" unpack "$dir/in.fifo" - > "$dir/fifo.out" 2>"$dir/err" || fail "unpack of a FIFO: $(cat "$dir/err")"
wait
cmp -s "$dir/text" "$dir/fifo.out" || fail "the round trip through a FIFO differs"
rm "$dir/in.fifo"
expect_failure "$dir/dir.orvx" pack "$dir" "$dir/dir.orvx"
grep -q "is a directory" "$dir/err" || fail "pack of a folder said: $(cat "$dir/err")"

# An existing OUT: refused without --force; with it a regular file is replaced keeping its mode,
# and a link, a hard-linked file, a FIFO or a device is refused and stays as it was. The same
# rules for every OUT the tool writes: pack's, unpack's and salvage's.
"$orvex" create "$dir/arc.orvx" "$dir/text" -q
write_out() {  # CMD OUT [options]: writes OUT with CMD
  cmd=$1 out=$2; shift 2
  case $cmd in
    pack) "$orvex" pack "$dir/text" "$out" -q "$@" ;;
    unpack) "$orvex" unpack "$dir/text.orvx" "$out" --password "pässword" -q "$@" ;;
    salvage) "$orvex" salvage "$dir/arc.orvx" "$out" -q "$@" ;;
  esac
}
ln -s "$dir/target" "$dir/link"
echo target > "$dir/target"
ln "$dir/target" "$dir/hard"
mkfifo "$dir/fifo"
refused="$dir/link $dir/hard $dir/fifo"
# As root a device would be replaced like any file: one made here, not the system's.
if [ "$(id -u)" = 0 ]; then mknod "$dir/device" c 1 3 && refused="$refused $dir/device"; fi
for cmd in pack unpack salvage; do
  echo "kept before" > "$dir/kept"
  chmod 600 "$dir/kept"
  cp -p "$dir/kept" "$dir/kept.before"
  if write_out $cmd "$dir/kept" 2>"$dir/err"; then fail "$cmd replaced OUT without --force"; fi
  cmp -s "$dir/kept" "$dir/kept.before" && grep -q -- "--force" "$dir/err" || fail "$cmd without --force: $(cat "$dir/err")"
  write_out $cmd "$dir/kept" --force || fail "$cmd --force failed"
  ! cmp -s "$dir/kept" "$dir/kept.before" && [ "$(stat -c %a "$dir/kept")" = 600 ] ||
    fail "$cmd --force did not replace OUT, its mode kept"
  for out in $refused; do
    if write_out $cmd "$out" --force 2>"$dir/err"; then fail "$cmd --force wrote $out"; fi
    [ -s "$dir/err" ] || fail "$cmd --force $out printed no message"
  done
  [ -L "$dir/link" ] && [ -p "$dir/fifo" ] && [ "$(cat "$dir/target")" = target ] &&
    [ "$(stat -c %h "$dir/target")" = 2 ] || fail "$cmd changed a refused OUT"
  [ ! -e "$dir/device" ] || [ -c "$dir/device" ] || fail "$cmd replaced a device"
done
ls -a "$dir" | grep -q -e '\.tmp$' -e '\.~lzma~$' && fail "a temporary file stayed"

if "$orvex" pack only-one 2>/dev/null; then fail "pack with one argument succeeded"; fi
"$orvex" pack --help | grep -q "Usage: orvex pack" || fail "pack --help"
"$orvex" --help | grep -q unpack || fail "orvex --help"
echo ok
