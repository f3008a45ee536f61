#!/bin/sh
# orvex create, add, delete, sfx and cat on folder trees: a tree with dot-files, subfolders and a
# link loop round-trips, the naming modes and patterns pick what they should, Ctrl-C leaves a
# sound archive, and a self-extracting archive runs, lists and extracts on its own.
# Usage: cli_tree_test.sh ORVEX ORVEX_SFX [static]
#   static: ORVEX_SFX must need no shared library but the C library's.
set -eu
export LC_ALL=C
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
orvex=$(absolute "$1")
stub=$(absolute "$2")
static=${3:-}
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# expect_failure CMD...: CMD must exit non-zero; its stdout and stderr are kept in out and err.
expect_failure() {
  if "$@" >"$dir/out" 2>"$dir/err"; then fail "$* succeeded"; fi
}
# The stored names of an archive, sorted, on one line.
names() { "$orvex" list "$1" --tsv | cut -f1 | sort | tr '\n' ' ' | sed 's/ $//'; }

# expected is what an archive of src must give back. src adds what the walk must see through: a
# link to a file (stored as that file) and a link back up the tree (never walked into).
expected=$dir/expected
mkdir -p "$expected/sub/deeper" "$expected/.hidden"
echo top > "$expected/a.txt"
echo top > "$expected/alias.txt"
echo dot > "$expected/.profile"
echo 'no extension' > "$expected/README"
seq 1 3000 > "$expected/sub/numbers.txt"
head -c 5000 /dev/urandom > "$expected/sub/deeper/random.bin"
echo 'int x;' > "$expected/sub/deeper/x.c"
echo 'extern int x;' > "$expected/sub/deeper/x.h"
echo inside > "$expected/.hidden/inside.cfg"
src=$dir/src
cp -a "$expected" "$src"
rm "$src/alias.txt"
ln -s a.txt "$src/alias.txt"
ln -s .. "$src/sub/loop"
count=$(find "$expected" -type f | wc -l)

# A recursive create of the tree from inside it ('.', which no name keeps) gives the tree back.
# Without a terminal there is no progress line, only one tab-separated line per file on stdout,
# and the link that is not followed is told on stderr.
(cd "$src" && "$orvex" create "$dir/t.orvx" . -r) >"$dir/created" 2>"$dir/err" || fail "create -r: $(cat "$dir/err")"
[ "$(cat "$dir/err")" = "orvex: create: ./sub/loop: skipped: a link to a folder that this walk stores under another path ('..')" ] ||
  fail "create wrote more than the link's note to stderr: $(od -c "$dir/err" | head)"
[ "$(wc -l < "$dir/created")" -eq "$count" ] || fail "create printed $(cat "$dir/created")"
grep -q "^sub/numbers.txt	$(stat -c %s "$expected/sub/numbers.txt")	[0-9]*	[0-9.]*%	packed$" "$dir/created" ||
  fail "create line: $(cat "$dir/created")"
[ "$(names "$dir/t.orvx")" = "$(cd "$expected" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')" ] ||
  fail "stored names: $(names "$dir/t.orvx")"
"$orvex" extract "$dir/t.orvx" -o "$dir/x1" -q
diff -r "$expected" "$dir/x1" || fail "the extracted tree differs"

# What a round trip keeps, as README and orvex(1) tell it: a file's bytes, its name and its
# read-only bit; not its time, its other mode bits (a 0600 file and a 0755 one come back 0644
# under umask 022), a symbolic link (followed: its target's bytes), a hard link (stored twice),
# an empty file (skipped with a warning) or an empty folder. One row per kind: path|what extract
# gives back (bytes:MODE, or "absent").
kept=$dir/kept
mkdir -p "$kept/empty-folder"
printf 'private\n' > "$kept/private"; chmod 600 "$kept/private"
printf 'script\n' > "$kept/script"; chmod 755 "$kept/script"
printf 'read only\n' > "$kept/read-only"; chmod 444 "$kept/read-only"
ln -s private "$kept/symlink"
ln "$kept/script" "$kept/hardlink"
: > "$kept/empty"
touch -d 2001-02-03 "$kept/private"
(cd "$dir" && "$orvex" create kept.orvx kept -q 2>"$dir/err" && umask 022 && "$orvex" extract kept.orvx -o kept-out -q) ||
  fail "the round trip of kept: $(cat "$dir/err")"
grep -q "kept/empty: warning: skipped: is empty" "$dir/err" || fail "no warning for the empty file: $(cat "$dir/err")"
while IFS='|' read -r path want; do
  got=$dir/kept-out/kept/$path
  if [ -e "$got" ] || [ -L "$got" ]; then
    [ -L "$got" ] && fail "$path came back a symbolic link"
    have="$(cat "$got"):$(stat -c %a "$got")"
  else
    have=absent
  fi
  [ "$have" = "$want" ] || fail "round trip of $path: '$have', not '$want'"
done <<ROWS
private|private:644
script|script:644
read-only|read only:444
symlink|private:644
hardlink|script:644
empty|absent
empty-folder|absent
ROWS
[ "$(stat -c %Y "$dir/kept-out/kept/private")" != "$(stat -c %Y "$kept/private")" ] ||
  fail "a file's time came back, which the format has no field for"

# Naming modes, for a folder, a relative FILE and an absolute FILE given together. The default
# keeps each path as given, less a leading '/'.
abs=${src#/}
(
  cd "$dir"
  while IFS='|' read -r mode want; do
    "$orvex" create "names-$mode.orvx" src/sub/deeper src/a.txt "$src/README" --names "$mode" >/dev/null 2>"$dir/err"
    [ "$(names "names-$mode.orvx")" = "$want" ] || fail "--names $mode: $(names "names-$mode.orvx")"
    [ "$mode" != full ] || grep -q "README: warning: extract will refuse it: the name is an absolute path" "$dir/err" ||
      fail "no warning for an absolute name: $(cat "$dir/err")"
  done <<EOF
path|$(printf '%s\n' "$abs/README" src/a.txt src/sub/deeper/random.bin src/sub/deeper/x.c src/sub/deeper/x.h | sort | tr '\n' ' ' | sed 's/ $//')
relative|README random.bin src/a.txt x.c x.h
full|$src/README src/a.txt src/sub/deeper/random.bin src/sub/deeper/x.c src/sub/deeper/x.h
bare|README a.txt random.bin x.c x.h
EOF
)

# The default naming drops what tar drops: a leading '/' or './', and everything up to a '..'.
(
  cd "$src/sub"
  while IFS='|' read -r args want; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    "$orvex" create "$dir/split.orvx" $args -q 2>"$dir/err" || fail "create $args: $(cat "$dir/err")"
    [ "$(names "$dir/split.orvx")" = "$want" ] || fail "create $args: $(names "$dir/split.orvx")"
  done <<EOF
./deeper/x.c|deeper/x.c
../a.txt ./../README|README a.txt
deeper/../numbers.txt|numbers.txt
.././sub/deeper/x.h|sub/deeper/x.h
..|.profile README a.txt alias.txt
$src/sub/deeper/x.c|$abs/sub/deeper/x.c
EOF
)

# Patterns: '|' alternatives of the extension, over the whole tree, and one that fits nothing.
"$orvex" create "$dir/p.orvx" "$src/*.c|h" -r -q
[ "$(names "$dir/p.orvx")" = "$abs/sub/deeper/x.c $abs/sub/deeper/x.h" ] || fail "pattern *.c|h: $(names "$dir/p.orvx")"
expect_failure "$orvex" create "$dir/none.orvx" "$src/*.zip" -r
grep -q "no file fits the pattern" "$dir/err" || fail "empty pattern: $(cat "$dir/err")"
# A folder that a link leads to is stored under its own path, however the folder lists the two
# (tk and tcl beside tcl8.6): the links are not followed and each is told once, also a loop and a
# link back in from outside; a link to a folder outside the tree is followed, once.
lk=$dir/linked
mkdir -p "$lk/tree/m/sub" "$lk/tree/y" "$lk/outside"
for t in m y; do ln -s $t "$lk/tree/0$t"; done
echo m > "$lk/tree/m/f.txt"
echo g > "$lk/tree/m/sub/g.txt"
echo y > "$lk/tree/y/f.txt"
echo e > "$lk/outside/e.txt"
for t in m y; do ln -s $t "$lk/tree/${t}0"; done
ln -s ../m/sub "$lk/tree/y/sub"
ln -s . "$lk/tree/loop"
ln -s ../outside "$lk/tree/out"
ln -s ../outside "$lk/tree/out2"
ln -s ../tree "$lk/outside/back"
(cd "$lk" && "$orvex" create l.orvx tree -r) >"$dir/out" 2>"$dir/err" || fail "create over links: $(cat "$dir/err")"
[ "$(names "$lk/l.orvx")" = "tree/m/f.txt tree/m/sub/g.txt tree/out/e.txt tree/y/f.txt" ] ||
  fail "names over links: $(names "$lk/l.orvx")"
for l in 0m m0 0y y0 y/sub loop out2 out/back; do
  [ "$(grep -c "^orvex: create: tree/$l: skipped: a link to a folder that this walk stores under another path" "$dir/err")" = 1 ] ||
    fail "the link $l is not told once: $(cat "$dir/err")"
done
[ "$(wc -l < "$dir/err")" = 8 ] || fail "more than the links told: $(cat "$dir/err")"

# A tree with files an archive cannot hold refreshes an existing archive: each such file is
# skipped with a warning (also with -q), then a count of them, and the exit status is 0. A SOURCE
# that is missing, or a FILE that cannot go in, still keeps the old archive and exits 1.
mkdir -p "$dir/holey/sub"
echo kept > "$dir/holey/kept.txt"
echo deeper > "$dir/holey/sub/deeper.txt"
: > "$dir/holey/empty.txt"
mkfifo "$dir/holey/pipe"
ln -s nowhere "$dir/holey/dangling"
truncate -s 2G "$dir/holey/huge"  # sparse: the add refuses it by its size alone
echo lf > "$dir/holey/sub/line
feed.txt"
echo bs > "$dir/holey/back\\slash.txt"
skipped=6
if command -v python3 >/dev/null; then
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$dir/holey/socket"
  skipped=7
fi
echo old > "$dir/old.txt"
(cd "$dir" && "$orvex" create h.orvx old.txt -q)
(cd "$dir" && "$orvex" create h.orvx holey -r -q) 2>"$dir/err" || fail "a tree with odd files: $(cat "$dir/err")"
[ "$(names "$dir/h.orvx")" = "holey/kept.txt holey/sub/deeper.txt" ] || fail "beside odd files: $(names "$dir/h.orvx")"
while IFS='|' read -r file why; do
  grep -qF "orvex: create: $file: warning: skipped: $why" "$dir/err" || fail "$file: $(cat "$dir/err")"
done <<EOF
holey/empty.txt|is empty (an entry holds at least one byte)
holey/pipe|is not a regular file (a FIFO)
holey/dangling|is a symbolic link to nothing ('nowhere')
holey/huge|is 2 GiB or larger (an entry holds less)
holey/sub/line\nfeed.txt|its name holds a line feed
holey/back\\slash.txt|its name holds '\', which the library reads as a folder separator
EOF
[ "$skipped" = 6 ] || grep -qF "orvex: create: holey/socket: warning: skipped: is not a regular file (a socket)" "$dir/err" ||
  fail "socket: $(cat "$dir/err")"
grep -q "^orvex: create: warning: skipped $skipped files the format cannot hold" "$dir/err" || fail "no count: $(cat "$dir/err")"
[ "$(wc -l < "$dir/err")" = $((skipped + 1)) ] || fail "more than the skipped files told: $(cat "$dir/err")"
# add replaces holey/kept.txt, the one name that both hold.
(cd "$dir" && "$orvex" add h.orvx holey -q 2>"$dir/err") || fail "add of a tree with odd files: $(cat "$dir/err")"
grep -q "^orvex: add: warning: skipped $((skipped - 1)) files the format cannot hold" "$dir/err" || fail "add: $(cat "$dir/err")"
(cd "$dir" && "$orvex" sfx h.run holey -q --stub "$stub" 2>/dev/null) || fail "sfx of a tree with odd files"
"$dir/h.run" -l | tail -n 1 | grep -q " 1 entry$" || fail "sfx of a tree with odd files: $("$dir/h.run" -l)"
for bad in holey/missing holey/empty.txt holey/pipe; do
  (cd "$dir" && expect_failure "$orvex" create h.orvx holey "$bad" -q)
  grep -q "so the existing file was kept as it was" "$dir/err" || fail "create with $bad: $(cat "$dir/err")"
  [ "$(names "$dir/h.orvx")" = "holey/kept.txt holey/sub/deeper.txt" ] || fail "create with $bad replaced it: $(names "$dir/h.orvx")"
done
grep -qF "orvex: create: holey/pipe: is not a regular file (a FIFO) (code -11)" "$dir/err" || fail "a FIFO named: $(cat "$dir/err")"

# A folder whose path holds '|' or starts with '"' is walked like any other, with a pattern too:
# the tree add takes the folder and the pattern apart, so nothing of a folder's path reads as a
# pattern or a quote (the tool refused such folders before). A FILE whose name holds '\' is
# refused, as a walk skips one: extract would read the '\' as a folder separator.
mkdir -p "$dir/odd|name" "$dir/\"quoted"
echo x > "$dir/odd|name/in.txt"
echo y > "$dir/\"quoted/in.txt"
(cd "$dir" && "$orvex" create oddnames.orvx "odd|name" '"quoted/*.txt' -q) || fail "folders with '|' and '\"': $(cat "$dir/err")"
[ "$(names "$dir/oddnames.orvx")" = '"quoted/in.txt odd|name/in.txt' ] || fail "odd folder names: $(names "$dir/oddnames.orvx")"
(cd "$dir" && expect_failure "$orvex" create bs.orvx 'holey/back\slash.txt' -q)
grep -qF "holey/back\slash.txt: refused: its name holds '\'" "$dir/err" || fail "a FILE with '\\': $(cat "$dir/err")"

# --exclude leaves out what a NAME pattern selects, matched against the stored name and the path
# below the FOLDER (for a FILE, the path as given); -T reads more SOURCEs, a line each or NUL
# separated with --null, from a file or standard input.
printf 'src/a.txt\n\nsrc/sub\n' > "$dir/list"
printf 'src/README\0src/sub/deeper\0' > "$dir/list0"
(
  cd "$dir"
  set -f  # the patterns reach orvex as they are written
  while IFS='|' read -r args want; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    "$orvex" create ex.orvx $args -q 2>"$dir/err" || fail "create $args: $(cat "$dir/err")"
    [ "$(names ex.orvx)" = "$want" ] || fail "create $args: $(names ex.orvx)"
  done <<EOF
src/sub -r --exclude *.c --exclude *.h|src/sub/deeper/random.bin src/sub/numbers.txt
src/sub -r --exclude deeper|src/sub/numbers.txt
src/sub -r --exclude src/sub/deeper/x.?|src/sub/deeper/random.bin src/sub/numbers.txt
src -r --exclude .* --exclude sub|src/README src/a.txt src/alias.txt
src/a.txt src/README --exclude */README|src/a.txt
src/README -T list|src/README src/a.txt src/sub/numbers.txt
-T list --exclude src/a.txt|src/sub/numbers.txt
-T list0 --null|src/README src/sub/deeper/random.bin src/sub/deeper/x.c src/sub/deeper/x.h
EOF
)
(cd "$dir" && printf 'src/a.txt\n' | "$orvex" sfx ex.run --stub "$stub" -T - -q) || fail "sfx -T -"
[ "$(names "$dir/ex.run")" = src/a.txt ] || fail "sfx -T -: $(names "$dir/ex.run")"
kept=$(names "$dir/ex.orvx")
while IFS='|' read -r status args message; do
  got=0
  # shellcheck disable=SC2086 # the arguments are split on purpose
  (cd "$dir" && "$orvex" create ex.orvx $args) >"$dir/out" 2>"$dir/err" || got=$?
  [ "$got" -eq "$status" ] || fail "create $args: exit status $got, not $status"
  grep -qF -- "$message" "$dir/err" || fail "create $args: $(cat "$dir/err")"
done <<EOF
2|src --null|--null tells how the lists of -T/--files-from are written
1|-T nosuch|nosuch: cannot read the list of SOURCEs: No such file or directory
1|-T /dev/null|the lists of -T/--files-from name no SOURCE
1|-T src|src: cannot read the list of SOURCEs: Is a directory
EOF
[ "$(names "$dir/ex.orvx")" = "$kept" ] || fail "a refused create changed ex.orvx: $(names "$dir/ex.orvx")"

# add appends; a missing archive is an error that creates nothing, unless --create.
mkdir "$dir/more"
echo more > "$dir/more/more.txt"
(cd "$dir" && "$orvex" add t.orvx more -q)
[ "$("$orvex" list "$dir/t.orvx" --tsv | tail -n 1 | cut -f1)" = more/more.txt ] || fail "add: $(names "$dir/t.orvx")"
expect_failure "$orvex" add "$dir/nothing.orvx" "$dir/more"
grep -q "nothing.orvx: no such file (give --create" "$dir/err" || fail "add to a missing archive: $(cat "$dir/err")"
[ ! -e "$dir/nothing.orvx" ] || fail "add left a file behind"
"$orvex" add "$dir/nothing.orvx" "$dir/more" --create --names relative -q
[ "$(names "$dir/nothing.orvx")" = more.txt ] || fail "add --create"

# delete marks and compacts; names not found are errors, the others are still deleted.
expect_failure "$orvex" delete "$dir/t.orvx" a.txt sub/numbers.txt no/such
grep -q "no/such: not in the archive" "$dir/err" || fail "delete of a missing name: $(cat "$dir/err")"
grep -q "^2 entries deleted; the archive was compacted" "$dir/out" || fail "delete said: $(cat "$dir/out")"
"$orvex" list "$dir/t.orvx" --tsv | cut -f1 | grep -qx 'a.txt\|sub/numbers.txt' && fail "deleted entries are still listed"
[ "$("$orvex" list "$dir/t.orvx" --tsv | wc -l)" -eq $((count - 1)) ] || fail "after delete: $(names "$dir/t.orvx")"
"$orvex" test "$dir/t.orvx" >/dev/null || fail "test after delete"

# Ctrl-C stops a create of a larger tree through the batch add's callback: exit status 130, and
# every record written so far is whole. The signal may come after the last file, when the run
# simply succeeds. (A shell script starts background jobs with SIGINT ignored; env undoes that.)
if env --default-signal=INT true 2>/dev/null; then
  mkdir "$dir/big"
  seq 1 2500000 | split -b 13000 - "$dir/big/part-"
  parts=$(ls "$dir/big" | wc -l)
  env --default-signal=INT "$orvex" create "$dir/big.orvx" "$dir/big" --threads 2 >"$dir/big.out" 2>"$dir/big.err" &
  pid=$!
  i=0
  while [ ! -s "$dir/big.out" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
  kill -INT $pid 2>/dev/null || true
  status=0
  wait $pid || status=$?
  entries=$("$orvex" list "$dir/big.orvx" --tsv | wc -l)
  case $status in
    130) grep -q "stopped by Ctrl-C after .* files: the $entries entries added so far stay" "$dir/big.err" ||
           fail "interrupted create said: $(cat "$dir/big.err")"
         [ "$entries" -lt "$parts" ] || fail "interrupted, yet all $parts files are in" ;;
    0) [ "$entries" -eq "$parts" ] || fail "a finished create holds $entries of $parts" ;;
    *) fail "create under SIGINT exited with $status: $(cat "$dir/big.err")" ;;
  esac
  [ "$(wc -l < "$dir/big.out")" -eq "$entries" ] || fail "$(wc -l < "$dir/big.out") lines for $entries entries"
  "$orvex" test "$dir/big.orvx" >/dev/null || fail "the archive after SIGINT does not test OK"
  # Ctrl-C stops an extract after the file being written, with status 130 and add's line; every
  # file that it printed is there whole and no temporary file is left.
  env --default-signal=INT "$orvex" extract "$dir/big.orvx" -o "$dir/bigx" >"$dir/bigx.out" 2>"$dir/bigx.err" &
  pid=$!
  i=0
  while [ ! -s "$dir/bigx.out" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
  kill -INT $pid 2>/dev/null || true
  status=0
  wait $pid || status=$?
  written=$(wc -l < "$dir/bigx.out")
  case $status in
    130) grep -q "big.orvx: stopped by Ctrl-C after $written of $entries files: the files written so far stay" \
           "$dir/bigx.err" || fail "interrupted extract said: $(cat "$dir/bigx.err")" ;;
    0) [ "$written" -eq "$entries" ] || fail "a finished extract wrote $written of $entries" ;;
    *) fail "extract under SIGINT exited with $status: $(cat "$dir/bigx.err")" ;;
  esac
  [ "$(find "$dir/bigx" -type f | wc -l)" -eq "$written" ] || fail "extract left other files than it printed"
else
  echo "skipped: env --default-signal is missing, so no SIGINT check"
fi

# The stub carries the engine: linked statically, and without the marker in front of an archive.
if [ "$static" = static ] && command -v ldd >/dev/null; then
  others=$(ldd "$stub" | grep -v -E 'linux-vdso|ld-linux|libc\.so|libm\.so' || true)
  [ -z "$others" ] || fail "the stub needs shared libraries: $others"
fi

# A self-extracting archive lists and extracts itself into a fresh folder, refuses a wrong
# password without writing, and orvex reads it like a plain archive.
(cd "$src" && "$orvex" sfx "$dir/t.run" . -r --password "sécret" --stub "$stub" -q) || fail "sfx"
[ -x "$dir/t.run" ] || fail "the self-extracting archive is not executable"
cmp -n "$(stat -c %s "$stub")" "$stub" "$dir/t.run" || fail "the self-extracting archive does not start with the stub"
"$dir/t.run" -l > "$dir/out" || fail "t.run -l"
tail -n 1 "$dir/out" | grep -q "$count entries" || fail "t.run -l: $(cat "$dir/out")"
(cd "$dir" && ./t.run -o x2 --password "sécret" -q) || fail "t.run -o"
diff -r "$expected" "$dir/x2" || fail "the self-extracted tree differs"
expect_failure "$dir/t.run" -o "$dir/x3" --password wrong
grep -q "t.run: sub/numbers.txt: .*password" "$dir/err" || fail "wrong password: $(cat "$dir/err")"
[ -z "$(find "$dir/x3" -type f)" ] || fail "a wrong password wrote $(find "$dir/x3" -type f)"
"$orvex" test "$dir/t.run" --password "sécret" >/dev/null || fail "orvex test of t.run"
"$orvex" extract "$dir/t.run" -o "$dir/x4" --password "sécret" -q
diff -r "$expected" "$dir/x4" || fail "orvex extract of t.run differs"
"$orvex" add "$dir/t.run" "$dir/more" -q
[ "$("$orvex" list "$dir/t.run" --tsv | wc -l)" -eq $((count + 1)) ] || fail "add to t.run"
# Its records are never deleted: a name added again goes beside the old entry, with a warning.
"$orvex" add "$dir/t.run" "$dir/more" -q 2>"$dir/err"
[ "$("$orvex" list "$dir/t.run" --tsv | wc -l)" -eq $((count + 2)) ] || fail "add again to t.run"
grep -q "more.txt: warning: .*self-extracting archive's entries are never deleted" "$dir/err" ||
  fail "add again to t.run: $(cat "$dir/err")"
expect_failure "$orvex" delete "$dir/t.run" a.txt
grep -q "is a self-extracting archive: its entries cannot be deleted" "$dir/err" || fail "delete in t.run: $(cat "$dir/err")"
expect_failure "$orvex" sfx "$dir/u.run" "$src" --stub "$dir/t.run"
grep -q "the stub holds the marker" "$dir/err" || fail "a self-extracting stub: $(cat "$dir/err")"
[ ! -e "$dir/u.run" ] || fail "a refused sfx left its file"

# cat reads through the memory archive, plain and self-extracting alike.
"$orvex" cat "$dir/t.orvx" sub/deeper/random.bin | cmp - "$expected/sub/deeper/random.bin" || fail "cat"
"$orvex" cat "$dir/t.run" sub/numbers.txt --password "sécret" | cmp - "$expected/sub/numbers.txt" || fail "cat of t.run"
expect_failure "$orvex" cat "$dir/t.run" sub/numbers.txt --password wrong
[ ! -s "$dir/out" ] && grep -q "password is wrong" "$dir/err" || fail "cat with a wrong password: $(cat "$dir/err")"
expect_failure "$orvex" cat "$dir/t.orvx" a.txt
grep -q "a.txt: not in the archive" "$dir/err" || fail "cat of a deleted name: $(cat "$dir/err")"

# On a terminal the progress line appears and the per-file lines give way to a summary.
if command -v script >/dev/null; then
  script -qc "'$orvex' create '$dir/s.orvx' '$src' -r" /dev/null > "$dir/typescript" </dev/null
  grep -q "files" "$dir/typescript" && grep -q "added $count files" "$dir/typescript" ||
    fail "no progress on a terminal: $(od -c "$dir/typescript" | head)"
  grep -q "sub/numbers.txt	" "$dir/typescript" && fail "per-file lines on a terminal"
else
  echo "skipped: script is missing, so no check on a terminal"
fi

# Nothing is skipped in silence: a folder whose name is not UTF-8 is stored as its own bytes and
# its file comes back below a folder of the same name; a folder that cannot be listed is named
# with its cause and makes the exit status 1. Root reads every folder, so as root that part runs as nobody.
odd=$dir/odd
mkdir -p "$odd/caf$(printf '\351')" "$odd/locked"
echo inside > "$odd/caf$(printf '\351')/c.txt"
echo hidden > "$odd/locked/h.txt"
"$orvex" create "$dir/odd.orvx" "$odd" -r --names relative -q 2>"$dir/err" || fail "create of a name that is not UTF-8: $(cat "$dir/err")"
"$orvex" list "$dir/odd.orvx" --tsv | grep -q '^caf\\udce9/c.txt	' || fail "the file below 'caf\\xe9' is not stored"
"$orvex" extract "$dir/odd.orvx" -o "$dir/odd-back" -q && cmp -s "$odd/caf$(printf '\351')/c.txt" "$dir/odd-back/caf$(printf '\351')/c.txt" ||
  fail "the file below 'caf\\xe9' does not come back there"
chmod 000 "$odd/locked"
as=""
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null && as="setpriv --reuid=65534 --regid=65534 --clear-groups" || as=skip
  chmod 755 "$dir" && chmod 777 "$odd"
fi
if [ "$as" != skip ]; then
  status=0
  $as "$orvex" create "$odd/locked.orvx" "$odd" -r -q 2>"$dir/err" || status=$?
  [ "$status" = 1 ] && grep -q "locked: a folder that cannot be read: Permission denied" "$dir/err" ||
    fail "an unreadable folder: exit $status, $(cat "$dir/err")"
  # A file in the tree that cannot be read is no file the format cannot hold: the old archive stays.
  chmod 755 "$odd/locked"
  $as "$orvex" create "$odd/kept.orvx" "$odd/locked" -q
  echo secret > "$odd/secret.txt"
  chmod 000 "$odd/secret.txt"
  status=0
  $as "$orvex" create "$odd/kept.orvx" "$odd" -r -q 2>"$dir/err" || status=$?
  [ "$status" = 1 ] && grep -q "secret.txt: cannot read it: Permission denied" "$dir/err" &&
    [ "$(names "$odd/kept.orvx")" = "${odd#/}/locked/h.txt" ] || fail "an unreadable file: exit $status, $(cat "$dir/err")"
  rm -f "$odd/secret.txt"
else
  echo "skipped: root without setpriv, so no unreadable folder"
fi
chmod 755 "$odd/locked"

for c in create add delete sfx cat; do
  "$orvex" $c --help | grep -q "^Usage: orvex $c" || fail "$c --help"
done
"$stub" --help | grep -q "^Usage: orvex-sfx" || fail "orvex-sfx --help"
echo ok
