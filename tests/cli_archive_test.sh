#!/bin/sh
# orvex create, list, extract and test on real files: a round trip of a small tree, a damaged
# and a cut archive, passwords, and extraction that refuses names that would leave its folder.
# Usage: cli_archive_test.sh ORVEX MAKE_HOSTILE_ARCHIVE
set -eu
export LC_ALL=C
orvex=$1
hostile=$2
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# expect_failure CMD...: CMD must exit non-zero; its stdout and stderr are kept in out and err.
expect_failure() {
  if "$@" >"$dir/out" 2>"$dir/err"; then fail "$* succeeded"; fi
}
# CRC-32 of a file from gzip's trailer, computed by code no one here wrote.
crc_of() { gzip -c "$1" | tail -c 8 | od -An -tx4 -N4 | tr -d ' '; }

# The tree: text that packs, random bytes that stay stored, a 1-byte file, a read-only file, and
# names with a space and a non-ASCII letter that the archive's code page holds.
src=$dir/src
mkdir "$src"
i=0; while [ $i -lt 3000 ]; do echo "line $i of a text that packs well"; i=$((i+1)); done > "$src/text.txt"
head -c 20000 /dev/urandom > "$src/random.bin"
printf x > "$src/one"
printf 'keep me\n' > "$src/read only.txt"
chmod a-w "$src/read only.txt"
cp "$0" "$src/café.sh"
count=5

(cd "$src" && "$orvex" create "$dir/a.orvx" ./*) >"$dir/created" 2>"$dir/err"
[ ! -s "$dir/err" ] || fail "create wrote to stderr: $(cat "$dir/err")"
[ "$(wc -l < "$dir/created")" -eq $count ] || fail "create printed $(wc -l < "$dir/created") lines"
grep -q "^random.bin	20000	20004	.*	stored$" "$dir/created" || fail "random bytes are not reported stored"

# Every listed row against the file it came from: size, CRC-32, method, attributes.
"$orvex" list "$dir/a.orvx" --tsv > "$dir/list"
[ "$(wc -l < "$dir/list")" -eq $count ] || fail "list --tsv has $(wc -l < "$dir/list") rows"
while IFS='	' read -r name original packed ratio method password deleted attributes crc; do
  f=$src/$name
  [ -f "$f" ] || fail "listed name '$name' is no source file"
  [ "$original" -eq "$(stat -c %s "$f")" ] || fail "$name: original size $original"
  [ "$crc" = "$(crc_of "$f")" ] || fail "$name: CRC $crc, gzip says $(crc_of "$f")"
  [ "$password" = no ] && [ "$deleted" = no ] || fail "$name: password $password, deleted $deleted"
  case $name in
    text.txt) [ "$method" = packed ] && [ "$packed" -lt "$original" ] || fail "text.txt: $method $packed" ;;
    one|random.bin) [ "$method" = stored ] && [ "$packed" -eq $((original + 4)) ] || fail "$name: $method $packed" ;;
  esac
  case $name in
    "read only.txt") [ "$attributes" = 0x21 ] || fail "read-only file has attributes $attributes" ;;
    *) [ "$attributes" = 0x20 ] || fail "$name has attributes $attributes" ;;
  esac
  echo "$ratio" | grep -Eq '^[0-9]+\.[0-9]%$' || fail "$name: ratio '$ratio'"
done < "$dir/list"
"$orvex" list "$dir/a.orvx" | tail -n 1 | grep -q "$count entries" || fail "list has no totals line"

"$orvex" test "$dir/a.orvx" > "$dir/tested" || fail "test of a good archive failed"
[ "$(grep -c '^OK ' "$dir/tested")" -eq $count ] || fail "test: $(cat "$dir/tested")"

"$orvex" extract "$dir/a.orvx" -o "$dir/x1/new" > "$dir/extracted" 2>"$dir/err" || fail "extract: $(cat "$dir/err")"
[ ! -s "$dir/err" ] || fail "extract wrote to stderr: $(cat "$dir/err")"
[ "$(wc -l < "$dir/extracted")" -eq $count ] || fail "extract printed $(cat "$dir/extracted")"
diff -r "$src" "$dir/x1/new" || fail "extracted tree differs"
[ $(( $(stat -c %#a "$dir/x1/new/read only.txt") & 0222 )) -eq 0 ] || fail "read-only entry came out writable"
[ $(( $(stat -c %#a "$dir/x1/new/text.txt") & 0200 )) -ne 0 ] || fail "a normal entry came out read-only"
# Extracting again over the same files changes nothing and reports nothing. Over files that
# differ, without a terminal: each is kept and reported (exit 1), kept without a word with -k,
# replaced with -f, except the read-only one, which is kept as the library keeps it and reported
# as read-only (not as a file that --overwrite would replace).
"$orvex" extract "$dir/a.orvx" -o "$dir/x1/new" -q 2>"$dir/err" || fail "extract over the same files: $(cat "$dir/err")"
[ ! -s "$dir/err" ] || fail "extract over the same files: $(cat "$dir/err")"
change() { chmod u+w "$1" && echo changed > "$1" && chmod "$2" "$1"; }
change "$dir/x1/new/text.txt" 644
change "$dir/x1/new/read only.txt" 444
expect_failure "$orvex" extract "$dir/a.orvx" -o "$dir/x1/new" -q </dev/null
[ "$(grep -c ": kept: a different file of that name exists" "$dir/err")" -eq 1 ] || fail "kept files: $(cat "$dir/err")"
grep -q "read only.txt: a read-only file of that name exists" "$dir/err" || fail "read-only file kept: $(cat "$dir/err")"
[ "$(cat "$dir/x1/new/text.txt")" = changed ] || fail "a differing file was replaced without -f"
"$orvex" extract "$dir/a.orvx" -o "$dir/x1/new" -k -q 2>"$dir/err" || fail "extract -k: $(cat "$dir/err")"
[ ! -s "$dir/err" ] && [ "$(cat "$dir/x1/new/text.txt")" = changed ] || fail "extract -k: $(cat "$dir/err")"
expect_failure "$orvex" extract "$dir/a.orvx" -o "$dir/x1/new" -f -q
grep -q "read only.txt: a read-only file of that name exists" "$dir/err" || fail "read-only file: $(cat "$dir/err")"
[ "$(wc -l < "$dir/err")" -eq 1 ] || fail "extract -f: $(cat "$dir/err")"
cmp -s "$src/text.txt" "$dir/x1/new/text.txt" || fail "extract -f did not replace text.txt"
expect_failure "$orvex" extract "$dir/a.orvx" -f -k

# Files that cannot be added are reported with their cause and code; the others still go in.
# (A folder is no such file: it stands for the files in it.)
: > "$dir/empty"
mkfifo "$dir/fifo"
expect_failure "$orvex" create "$dir/b.orvx" "$src/one" "$dir/empty" "$dir/missing" "$dir/fifo" --names relative
grep -q "empty: is empty .*(code -11)" "$dir/err" || fail "empty file: $(cat "$dir/err")"
grep -q "missing: No such file or directory (code -1)" "$dir/err" || fail "missing file: $(cat "$dir/err")"
grep -q "fifo: is not a regular file (a FIFO) (code -11)" "$dir/err" || fail "fifo: $(cat "$dir/err")"
[ "$("$orvex" list "$dir/b.orvx" --tsv | cut -f1)" = one ] || fail "the good file was not added"

# Passwords: needed, and checked through the CRC-32 for stored entries, which decode to garbage.
(cd "$src" && "$orvex" create "$dir/p.orvx" text.txt random.bin --password "sécret" -q)
[ "$("$orvex" list "$dir/p.orvx" --tsv | cut -f6 | sort -u)" = yes ] || fail "password column"
for case in ":give it with --password" "wrong:wrong password"; do
  pw=${case%%:*}
  expect_failure "$orvex" test "$dir/p.orvx" --password "$pw"
  [ "$(grep -c '^FAILED ' "$dir/out")" -eq 2 ] || fail "test with password '$pw': $(cat "$dir/out")"
  expect_failure "$orvex" extract "$dir/p.orvx" -o "$dir/x2" --password "$pw"
  grep -q "random.bin: .*${case#*:}" "$dir/err" || fail "extract with password '$pw': $(cat "$dir/err")"
  [ -z "$(ls "$dir/x2")" ] || fail "extract with password '$pw' wrote $(ls "$dir/x2")"
done
"$orvex" extract "$dir/p.orvx" -o "$dir/x2" --password "sécret" -q
cmp "$dir/x2/random.bin" "$src/random.bin" && cmp "$dir/x2/text.txt" "$src/text.txt" || fail "password round trip"

# A flipped payload byte: both CRC checks see it, and nothing is written.
(cd "$src" && "$orvex" create "$dir/d.orvx" text.txt -q)
at=$((32 + 9 + 40))  # header, "text.txt" and LF, then inside the LZMA stream
byte=$(od -An -tu1 -j $at -N1 "$dir/d.orvx" | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 255)))" | dd of="$dir/d.orvx" bs=1 seek=$at conv=notrunc 2>/dev/null
expect_failure "$orvex" test "$dir/d.orvx"
grep -q "^FAILED text.txt: damaged: the payload's CRC-32" "$dir/out" || fail "test of damage: $(cat "$dir/out")"
expect_failure "$orvex" extract "$dir/d.orvx" -o "$dir/x3"
grep -q "text.txt: damaged: the payload's CRC-32" "$dir/err" || fail "extract of damage: $(cat "$dir/err")"
[ ! -e "$dir/x3/text.txt" ] || fail "a damaged entry was written"
# An archive cut inside its payload.
(cd "$src" && "$orvex" create "$dir/r.orvx" random.bin -q)
head -c -100 "$dir/r.orvx" > "$dir/cut.orvx"
expect_failure "$orvex" test "$dir/cut.orvx"
grep -q "cut short by the end of the archive" "$dir/out" || fail "cut archive: $(cat "$dir/out")"

# Hostile names are refused, nothing lands outside the folder (not even through a link that is
# already there), and the safe entries still come out.
"$hostile" "$dir/h.orvx" "$dir/absolute"
mkdir "$dir/x4" "$dir/outside"
ln -s "$dir/outside" "$dir/x4/link"
expect_failure "$orvex" extract "$dir/h.orvx" -o "$dir/x4"
for why in "../evil: refused: the name has a '..' component" \
           "$dir/absolute: refused: the name is an absolute path" \
           "a\\\\..\\\\b: refused: the name has a '..' component" \
           "(no name): refused: the record has no name" \
           "link/escape.txt: refused: 'link' is a symbolic link"; do
  grep -qF "$(printf '%b' "$why")" "$dir/err" || fail "no refusal '$why' in: $(cat "$dir/err")"
done
[ "$(cd "$dir/x4" && find . | sort | tr '\n' ' ')" = ". ./good.txt ./link ./sub ./sub/inner.txt " ] ||
  fail "extracted: $(cd "$dir/x4" && find . | sort | tr '\n' ' ')"
[ ! -e "$dir/evil" ] && [ ! -e "$dir/absolute" ] && [ -z "$(ls "$dir/outside")" ] || fail "a file left the folder"
# Named entries, '/' matching a stored '\', and deleted records only on request.
expect_failure "$orvex" extract "$dir/h.orvx" -o "$dir/x5" gone.txt sub/inner.txt nosuch
grep -q "gone.txt: only a record marked deleted" "$dir/err" && grep -q "nosuch: not in the archive" "$dir/err" ||
  fail "named extract: $(cat "$dir/err")"
[ "$(cat "$dir/out")" = sub/inner.txt ] || fail "named extract printed: $(cat "$dir/out")"
"$orvex" extract "$dir/h.orvx" -o "$dir/x5" --deleted gone.txt -q
[ "$(cat "$dir/x5/gone.txt")" = "deleted entry" ] || fail "--deleted"
"$orvex" list "$dir/h.orvx" --tsv | grep -q "^gone.txt	.*	yes	0x00	" || fail "deleted column"

# add replaces the entries of the names it stores ('replaced NAME' with -v), -u leaves out the
# files whose size and CRC-32 the entry has (the same size with other bytes still goes in), and
# --keep-duplicates adds beside them with a warning. Each case starts from an archive of a.txt
# ("one") and b.txt ("bee") and adds both, a.txt changed to CHANGE.
mkdir "$dir/rep"
while IFS='|' read -r options change want said; do
  printf 'one\n' > "$dir/rep/a.txt"
  printf 'bee\n' > "$dir/rep/b.txt"
  rm -f "$dir/rep.orvx"
  (cd "$dir/rep" && "$orvex" create ../rep.orvx a.txt b.txt -q)
  printf '%s\n' "$change" > "$dir/rep/a.txt"
  # shellcheck disable=SC2086 # no options, or one
  (cd "$dir/rep" && "$orvex" add ../rep.orvx a.txt b.txt -v $options) >"$dir/out" 2>"$dir/err" ||
    fail "add $options: $(cat "$dir/err")"
  [ "$("$orvex" list "$dir/rep.orvx" --tsv | cut -f1 | tr '\n' ' ')" = "$want" ] ||
    fail "add $options: the archive holds $("$orvex" list "$dir/rep.orvx" --tsv | cut -f1 | tr '\n' ' ')"
  [ "$(grep -v '	' "$dir/out" | tr '\n' ' ')" = "$said" ] || fail "add $options said: $(cat "$dir/out")"
  [ "$("$orvex" cat "$dir/rep.orvx" a.txt)" = "$change" ] || fail "add $options: a.txt holds $("$orvex" cat "$dir/rep.orvx" a.txt)"
  case $options in
    --keep-duplicates) grep -q "a.txt: warning: the archive already holds an entry named 'a.txt'" "$dir/err" ||
                         fail "no warning of the duplicate: $(cat "$dir/err")" ;;
    *) [ ! -s "$dir/err" ] || fail "add $options warned: $(cat "$dir/err")" ;;
  esac
done <<EOF
|two|a.txt b.txt |replaced a.txt replaced b.txt 
-u|two|b.txt a.txt |replaced a.txt unchanged b.txt 
-u|owt|b.txt a.txt |replaced a.txt unchanged b.txt 
-u|one|a.txt b.txt |unchanged a.txt unchanged b.txt 
--keep-duplicates|two|a.txt b.txt a.txt b.txt |
EOF
"$orvex" test "$dir/rep.orvx" >/dev/null || fail "test after the adds"
expect_failure "$orvex" add "$dir/rep.orvx" "$dir/rep/a.txt" -u --keep-duplicates
grep -q "exclude each other" "$dir/err" || fail "-u with --keep-duplicates: $(cat "$dir/err")"

# Files that are no archives.
expect_failure "$orvex" list "$dir/nothing.orvx"
grep -qx "orvex: list: $dir/nothing.orvx: no such file" "$dir/err" || fail "missing archive: $(cat "$dir/err")"
expect_failure "$orvex" test "$src/text.txt"
grep -q "text.txt: not an archive" "$dir/err" || fail "not an archive: $(cat "$dir/err")"
"$orvex" extract "$dir/empty" -o "$dir/x6" || fail "an empty file is no archive without entries"
expect_failure "$orvex" create "$dir/c.orvx" "$src/one" --names short
# What delete cannot open (the FIFO is the one made above), each refused with its cause and the
# file as it was. A read-only archive only where permission bits bind (not for root).
mkdir "$dir/folder.orvx"
(cd "$src" && "$orvex" create "$dir/ro.orvx" one -q)
chmod a-w "$dir/ro.orvx"
cp "$dir/ro.orvx" "$dir/ro.before"
while IFS='|' read -r archive why; do
  [ "$archive" = ro.orvx ] && [ "$(id -u)" = 0 ] && continue
  expect_failure "$orvex" delete "$dir/$archive" one
  grep -q "^orvex: delete: $dir/$archive: $why" "$dir/err" || fail "delete $archive: $(cat "$dir/err")"
done <<'TABLE'
nothing.orvx|no such file
folder.orvx|cannot open: is a directory
fifo|cannot open: not a regular file
ro.orvx|cannot open it for writing
TABLE
cmp -s "$dir/ro.orvx" "$dir/ro.before" || fail "a refused delete changed the read-only archive"
for c in create list extract test; do
  "$orvex" $c --help | grep -q "^Usage: orvex $c" || fail "$c --help"
done
echo ok
