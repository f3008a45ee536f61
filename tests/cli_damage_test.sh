#!/bin/sh
# orvex on damaged chains: one table of damage to record 2 of five (its magic, NameLength,
# NextOffset, PayloadSize or PayloadCRC, or the file cut short in record 4) or to the magic of the
# last record, plain and
# self-extracting. For each: what list and test exit with, whether delete and add refuse before
# changing anything (records out of the chain's reach, a reached record that runs past the end, or a
# link to no valid record, whose bytes a compaction would drop), and which records salvage
# recovers, with its exit status.
# Usage: cli_damage_test.sh ORVEX
set -eu
export LC_ALL=C
orvex=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# status CMD...: prints CMD's exit status; its stdout and stderr go to out and err.
status() { if "$@" >"$dir/out" 2>"$dir/err"; then echo 0; else echo $?; fi; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
# flip FILE OFFSET MASK: one byte XOR MASK, in place.
flip() {
  b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((b ^ $3)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

i=1
while [ $i -le 5 ]; do
  seq 1 3000 | sed "s/^/entry $i line /" > "$dir/f$i"
  i=$((i + 1))
done
(cd "$dir" && "$orvex" create plain.orvx f1 f2 f3 f4 f5 -q)
(cd "$dir" && "$orvex" sfx self.run f1 f2 f3 f4 f5 -q)

# The offset of record N (from 1) of ARCHIVE, whose records start at BASE.
record() {
  at=$2 n=1
  while [ $n -lt "$3" ]; do at=$((at + $(u32 "$1" $at))); n=$((n + 1)); done
  echo $at
}
sfx_base=$(( $(grep -boa 'LZMASFX!' "$dir/self.run" | tail -n 1 | cut -d: -f1) + 8 ))

# kind base | list test | writes refused | salvaged names | salvage status
while read -r kind archive list test refused salvaged sstatus; do
  base=0
  [ "$archive" = self.run ] && base=$sfx_base
  work=$dir/$kind-$archive
  cp "$dir/$archive" "$work"
  r2=$(record "$work" $base 2)
  r4=$(record "$work" $base 4)
  r5=$(record "$work" $base 5)
  case $kind in
    magic) flip "$work" $((r2 + 32 + $(u32 "$work" $((r2 + 28))))) 1 ;;
    namelength) flip "$work" $((r2 + 28)) 1 ;;
    link) flip "$work" $r2 16 ;;
    size) flip "$work" $((r2 + 19)) 64 ;;
    crc) flip "$work" $((r2 + 8)) 1 ;;
    cut) truncate -s $((r4 + 200)) "$work" ;;
    lastmagic) flip "$work" $((r5 + 32 + $(u32 "$work" $((r5 + 28))))) 1 ;;
  esac
  cp "$work" "$work.before"
  [ "$(status "$orvex" list "$work")" = "$list" ] || fail "$kind $archive: list exit $(status "$orvex" list "$work")"
  if [ "$list" = 1 ]; then grep -q "chain" "$dir/err" || fail "$kind $archive: list says nothing: $(cat "$dir/err")"; fi
  [ "$(status "$orvex" test "$work")" = "$test" ] || fail "$kind $archive: test exit"
  if [ "$archive" = self.run ]; then
    mkdir "$dir/run-$kind"
    for opt in -l -t ""; do
      want=$test
      [ "$opt" = -l ] && want=$list
      # shellcheck disable=SC2086
      [ "$(cd "$dir/run-$kind" && status "$work" $opt -q)" = "$want" ] || fail "$kind: the program $opt exit"
    done
  fi
  # cat of a record the chain reaches fails too when one it does not reach may be a later one.
  [ "$(status "$orvex" cat "$work" f1)" = "$list" ] || fail "$kind $archive: cat exit: $(cat "$dir/err")"
  # Read from a pipe, the archive's chain is checked in the bytes read.
  for cmd in "list $list" "test $test"; do
    [ "$(status sh -c 'cat "$1" | "$2" "$3" -' sh "$work" "$orvex" "${cmd% *}")" = "${cmd#* }" ] ||
      fail "$kind $archive: ${cmd% *} from a pipe exit: $(cat "$dir/err")"
  done
  [ "$(status "$orvex" extract "$work" -o "$dir/x-$kind")" = "$test" ] || fail "$kind $archive: extract exit"
  if [ "$refused" = yes ]; then
    [ "$(status "$orvex" add "$work" "$dir/f1")" = 1 ] || fail "$kind $archive: add went on"
    grep -q "orvex salvage" "$dir/err" || fail "$kind $archive: add does not name salvage: $(cat "$dir/err")"
    if [ "$archive" = plain.orvx ]; then
      [ "$(status "$orvex" delete "$work" f1)" = 1 ] || fail "$kind $archive: delete went on"
      grep -q "orvex salvage" "$dir/err" || fail "$kind $archive: delete does not name salvage"
    fi
    cmp -s "$work" "$work.before" || fail "$kind $archive: a refused write changed the archive"
  fi
  s=$(status "$orvex" salvage "$work" "$dir/saved-$kind-$archive")
  [ "$s" = "$sstatus" ] || fail "$kind $archive: salvage exit $s: $(cat "$dir/err")"
  got=$("$orvex" list "$dir/saved-$kind-$archive" --tsv | cut -f1 | tr '\n' ,)
  [ "$got" = "$salvaged" ] || fail "$kind $archive: salvage kept $got, not $salvaged"
  [ "$("$orvex" test "$dir/saved-$kind-$archive" | grep -c '^OK')" -eq "$(echo "$salvaged" | tr -cd , | wc -c)" ] ||
    fail "$kind $archive: a salvaged record does not test OK"
done <<'TABLE'
magic plain.orvx 1 1 yes f1,f3,f4,f5, 1
namelength plain.orvx 1 1 yes f1,f3,f4,f5, 1
link plain.orvx 1 1 yes f1,f2,f3,f4,f5, 0
size plain.orvx 1 1 yes f1,f3,f4,f5, 1
crc plain.orvx 0 1 no f1,f3,f4,f5, 1
cut plain.orvx 1 1 yes f1,f2,f3, 1
lastmagic plain.orvx 1 1 yes f1,f2,f3,f4, 1
magic self.run 1 1 yes f1,f3,f4,f5, 1
link self.run 1 1 yes f1,f2,f3,f4,f5, 0
cut self.run 1 1 yes f1,f2,f3, 1
lastmagic self.run 1 1 yes f1,f2,f3,f4, 1
TABLE

# Intact archives: nothing to say, and salvage keeps every record with exit 0.
for archive in plain.orvx self.run; do
  [ "$(status "$orvex" list "$dir/$archive")" = 0 ] && [ ! -s "$dir/err" ] || fail "$archive: list of an intact archive"
  [ "$(status "$orvex" salvage "$dir/$archive" "$dir/whole-$archive")" = 0 ] || fail "$archive: salvage: $(cat "$dir/err")"
done
cmp -s "$dir/plain.orvx" "$dir/whole-plain.orvx" || fail "salvage of an intact archive changed its bytes"
# Garbage behind the chain is no record: a warning, and writes go on.
cp "$dir/plain.orvx" "$dir/tail.orvx"
head -c 500 /dev/urandom >> "$dir/tail.orvx"
[ "$(status "$orvex" list "$dir/tail.orvx")" = 0 ] && grep -q "500 bytes after" "$dir/err" || fail "garbage: list"
[ "$(status "$orvex" delete "$dir/tail.orvx" f5)" = 0 ] || fail "garbage: delete refused: $(cat "$dir/err")"
# salvage never overwrites DAMAGED, nor an OUT without --force.
[ "$(status "$orvex" salvage "$dir/plain.orvx" "$dir/plain.orvx")" = 1 ] || fail "salvage over its input"
[ "$(status "$orvex" salvage "$dir/plain.orvx" "$dir/whole-self.run")" = 1 ] || fail "salvage over OUT"
[ "$(status "$orvex" salvage "$dir/plain.orvx" "$dir/whole-self.run" --force)" = 0 ] || fail "salvage --force"
# OUT '-' is refused: salvage writes a new archive file in place, not standard output.
[ "$(status "$orvex" salvage "$dir/plain.orvx" -)" = 2 ] && [ ! -s "$dir/out" ] && grep -q "OUT '-'" "$dir/err" ||
  fail "salvage to '-': $(cat "$dir/err")"
"$orvex" salvage --help | grep -q "Usage: orvex salvage" || fail "salvage --help"
echo "cli_damage: all passed"
