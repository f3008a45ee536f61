#!/bin/sh
# orvex add racing orvex delete, made deterministic with strace's fault injection: a delay on
# the compaction's rename, and a delay on the add's lock. Whenever add exits 0, its entry is in
# the archive afterwards. And an archive moved away while delete compacts it.
# Usage: cli_race_test.sh ORVEX   (exit 77, skipped, without a working strace)
set -eu
export LC_ALL=C
orvex=$1
# LeakSanitizer cannot run under ptrace: a sanitizer build checks for leaks in the other tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null || { echo "no working strace: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for f in one two three new; do seq 1 2000 | sed "s/^/$f /" > "$dir/$f"; done
fresh() { rm -f "$dir/a.orvx"; (cd "$dir" && "$orvex" create a.orvx one two three -q); }
has() { "$orvex" list "$dir/a.orvx" --tsv | cut -f1 | grep -qx "$1"; }
# Waits until the compaction's temporary file is there (10 s at the most).
until_compacting() {
  waited=0
  until ls "$dir" | grep -q '\.~lzma~$'; do
    sleep 0.05
    waited=$((waited + 1))
    [ $waited -lt 200 ] || fail "the compaction's temporary file never appeared"
  done
}
# Starts a delete of 'one' whose rename waits 2 s (its pid in $deleter) and returns once its new
# file is complete.
delete_held_at_rename() {
  strace -f -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:delay_enter=2000000 "$orvex" delete "$dir/a.orvx" one -q &
  deleter=$!
  until_compacting
  sleep 0.2
}

# 1. add while delete holds its new file complete and waits 2 s to rename it over the archive:
#    the archive is still locked, so add is refused (before, it appended to the file about to be
#    unlinked and exited 0).
fresh
delete_held_at_rename
if (cd "$dir" && "$orvex" add a.orvx new -q 2>"$dir/err"); then added=yes; else added=no; fi
wait $deleter || fail "delete failed"
if [ $added = yes ]; then has new || fail "add exited 0 during the rename, and its entry is gone"; fi
[ $added = no ] || fail "add was not refused while the compaction held the archive"
grep -q "in use\|locked" "$dir/err" || fail "the refusal does not say the archive is in use: $(cat "$dir/err")"
has one && fail "delete did not delete"

# 2. add opens the archive, then waits 2 s before it takes its lock; meanwhile delete compacts
#    and renames. The lock then lands on the old file: add sees that the path names another
#    file, opens it again, and appends to the archive as it now is.
fresh
strace -f -o /dev/null -e trace=fcntl -e inject=fcntl:delay_enter=2000000:when=1 \
  sh -c 'cd "$1" && exec "$2" add a.orvx new -q' sh "$dir" "$orvex" 2>"$dir/err" &
adder=$!
sleep 0.7
"$orvex" delete "$dir/a.orvx" two -q || fail "delete during the add's wait"
if wait $adder; then added=yes; else added=no; fi
[ $added = yes ] || fail "add failed: $(cat "$dir/err")"
has new || fail "add exited 0 and its entry is gone"
has two && fail "delete did not delete"
"$orvex" test "$dir/a.orvx" >/dev/null || fail "the archive does not test"
# 3. list and add meet delete's lock, and the lock is let go before they say why they stopped:
#    delete waits 2 s at its rename, and the reader's or the adder's first lock attempt (the
#    library's) comes back only after 3 s, when delete is done and the archive is whole again.
#    The refusal says the archive was in use, not that it is no archive.
for reader in "list a.orvx" "test a.orvx" "add a.orvx new -q"; do
  fresh
  delete_held_at_rename
  if (cd "$dir" && exec strace -f -o /dev/null -e trace=fcntl -e inject=fcntl:delay_exit=3000000:when=1 \
    "$orvex" $reader >/dev/null 2>"$dir/err"); then
    fail "$reader went on though the lock was refused"
  fi
  wait $deleter || fail "delete failed"
  grep -q "in use" "$dir/err" || fail "$reader, refused by the lock, says: $(cat "$dir/err")"
done

# 4. delete holds its new file complete (the flush before the rename waits 2 s); meanwhile
#    another program moves the archive away and puts another file in its place. delete must not
#    replace that file: it fails, says so, and both files stay (before, the rename replaced the
#    other file and delete reported success).
fresh
strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=2000000:when=1 \
  "$orvex" delete "$dir/a.orvx" one -q 2>"$dir/err" &
deleter=$!
until_compacting
mv "$dir/a.orvx" "$dir/moved.orvx"
echo "another program's file" > "$dir/other"
mv "$dir/other" "$dir/a.orvx"
if wait $deleter; then fail "delete exited 0 though the archive was moved away during the compaction"; fi
grep -q "moved" "$dir/err" || fail "the failure does not say the archive was moved: $(cat "$dir/err")"
[ "$(cat "$dir/a.orvx")" = "another program's file" ] || fail "the file put in the archive's place was replaced"
"$orvex" list "$dir/moved.orvx" --tsv | grep -q "^one" || fail "the moved archive lost its entry"
ls "$dir" | grep -q '\.~lzma~$' && fail "the temporary file stayed"

# 5. Every all-or-nothing writer of the tool, held at the mode change of its complete temporary
#    file (2 s) while another program moves the old file away and puts its own in its place, or
#    creates a file of a name that was free: the writer fails and that file stays (before, the
#    rename replaced it and the writer exited 0).
while IFS='|' read -r what before cmd; do
  rm -rf "$dir/w" && mkdir "$dir/w"
  cp "$dir/one" "$dir/w/one"
  (cd "$dir/w" && "$orvex" pack one packed -q && "$orvex" create arc one -q)
  [ "$before" = none ] || cp "$dir/w/arc" "$dir/w/out"
  (cd "$dir/w" && exec strace -f -o /dev/null -e trace=fchmod -e inject=fchmod:delay_enter=2000000:when=1 \
    "$orvex" $cmd 2>"$dir/err") &
  writer=$!
  sleep 1
  [ "$before" = none ] || mv "$dir/w/out" "$dir/w/out.moved"
  echo "another program's file" > "$dir/w/another"
  mv "$dir/w/another" "$dir/w/out"
  if wait $writer; then fail "$what exited 0 though another file took OUT's name meanwhile"; fi
  grep -q "moved\|meanwhile" "$dir/err" || fail "$what does not say why: $(cat "$dir/err")"
  [ "$(cat "$dir/w/out")" = "another program's file" ] || fail "$what replaced the file put at its name"
  ls -a "$dir/w" | grep -q -e '\.tmp$' -e '\.~lzma~$' && fail "$what left its temporary file"
done <<END
create over an archive|archive|create out one -q
sfx over a program|archive|sfx out one -q
pack --force over a file|archive|pack one out --force -q
unpack to a free name|none|unpack packed out -q
salvage to a free name|none|salvage arc out -q
END

# 6. Temporary names planted ahead, for the process id that the writer will have (exec keeps
#    it): each writer picks a name nobody could plant, and succeeds (before, 100 planted names
#    blocked create and pack for good).
rm -rf "$dir/w" && mkdir "$dir/w"
cp "$dir/one" "$dir/w/one"
for cmd in "create out.orvx one -q" "pack one out.packed -q"; do
  out=$(echo "$cmd" | cut -d' ' -f2)
  (cd "$dir/w" && exec sh -c 'i=0; while [ $i -lt 100 ]; do
      ln -s /nowhere ".orvex-$$-$i.tmp"; ln -s /nowhere ".$1.orvex-$$-$i.tmp"; i=$((i + 1)); done
    shift; exec "$@"' sh "$out" "$orvex" $cmd) || fail "$cmd was blocked by temporary names planted ahead"
  [ -s "$dir/w/$out" ] || fail "$cmd wrote nothing"
  rm -f "$dir/w"/.*.tmp
done

echo "cli_race: all passed"
