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

# 1. add while delete holds its new file complete and waits 2 s to rename it over the archive:
#    the archive is still locked, so add is refused (before, it appended to the file about to be
#    unlinked and exited 0).
fresh
strace -f -o /dev/null -e trace=rename,renameat,renameat2 \
  -e inject=rename,renameat,renameat2:delay_enter=2000000 "$orvex" delete "$dir/a.orvx" one -q &
deleter=$!
waited=0
until ls "$dir" | grep -q '\.~lzma~$'; do
  sleep 0.05
  waited=$((waited + 1))
  [ $waited -lt 200 ] || fail "the compaction's temporary file never appeared"
done
sleep 0.2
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
# 3. delete holds its new file complete (the flush before the rename waits 2 s); meanwhile
#    another program moves the archive away and puts another file in its place. delete must not
#    replace that file: it fails, says so, and both files stay (before, the rename replaced the
#    other file and delete reported success).
fresh
strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=2000000:when=1 \
  "$orvex" delete "$dir/a.orvx" one -q 2>"$dir/err" &
deleter=$!
waited=0
until ls "$dir" | grep -q '\.~lzma~$'; do
  sleep 0.05
  waited=$((waited + 1))
  [ $waited -lt 200 ] || fail "the compaction's temporary file never appeared"
done
mv "$dir/a.orvx" "$dir/moved.orvx"
echo "another program's file" > "$dir/other"
mv "$dir/other" "$dir/a.orvx"
if wait $deleter; then fail "delete exited 0 though the archive was moved away during the compaction"; fi
grep -q "moved" "$dir/err" || fail "the failure does not say the archive was moved: $(cat "$dir/err")"
[ "$(cat "$dir/a.orvx")" = "another program's file" ] || fail "the file put in the archive's place was replaced"
"$orvex" list "$dir/moved.orvx" --tsv | grep -q "^one" || fail "the moved archive lost its entry"
ls "$dir" | grep -q '\.~lzma~$' && fail "the temporary file stayed"

echo "cli_race: all passed"
