#!/bin/sh
# orvex create, delete and sfx replacing files safely: a create that fails or is stopped keeps the
# archive it would replace; SIGTERM, SIGHUP and SIGINT at several points of create, delete and
# sfx leave no temporary file and an archive that tests whole (the old one or the new one), and
# salvage, pack and unpack stopped while they put OUT in place finish that first, and unpack
# stopped while it decodes ends there.
# Usage: cli_stop_test.sh ORVEX
set -eu
export LC_ALL=C
orvex=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$dir"

echo hello > a
echo world > b
"$orvex" create old.orvx a -q
chmod 640 old.orvx
cp -p old.orvx old.bak

# A create that adds nothing, or not everything, keeps the archive it would replace.
for sources in /no/such/file "b /no/such/file"; do
  # shellcheck disable=SC2086
  if "$orvex" create old.orvx $sources -q 2>err; then fail "create $sources succeeded"; fi
  cmp -s old.orvx old.bak || fail "create $sources changed the archive"
  grep -q "the existing file was kept as it was" err || fail "create $sources says: $(cat err)"
done
# Without an archive to replace, what went in stays.
if "$orvex" create new.orvx b /no/such/file -q 2>/dev/null; then fail "create with a missing SOURCE succeeded"; fi
"$orvex" list new.orvx --tsv | grep -q "^b	" || fail "the new archive lacks the file that went in"
# A complete create replaces the archive and keeps its permissions; through a link, the target.
ln -s old.orvx link.orvx
"$orvex" create link.orvx b -q
[ -L link.orvx ] || fail "create replaced the link itself"
[ "$(stat -c %a old.orvx)" = 640 ] || fail "create gave the archive mode $(stat -c %a old.orvx)"
"$orvex" list old.orvx --tsv | grep -q "^b	" || fail "create did not replace the archive"
mkfifo fifo
if "$orvex" create fifo a -q 2>err; then fail "create replaced a FIFO"; fi
grep -q "not a regular file" err || fail "create on a FIFO says: $(cat err)"
[ -p fifo ] || fail "the FIFO is gone"
ls -a | grep -q '\.tmp$' && fail "a temporary file stayed: $(ls -a)"

# A tree that takes a while to pack, one file at a time.
mkdir tree
i=1
while [ $i -le 8 ]; do
  head -c 800000 /dev/urandom | od -An -tx1 > "tree/f$i"
  i=$((i + 1))
done
"$orvex" create old.orvx a -q
cp -p old.orvx old.bak
"$orvex" create big.orvx tree --names bare -q

# stopped SIGNAL DELAY CMD...: runs CMD in the background, sends SIGNAL after DELAY seconds (a
# second time after another moment when SIGNAL ends in "2") and waits; the folder must then
# hold no temporary file of orvex or of the library's compaction.
stopped() {
  sig=$1 delay=$2
  shift 2
  # A shell script starts background jobs with SIGINT ignored; env undoes that where it can.
  env --default-signal=INT "$@" >out 2>err &
  pid=$!
  sleep "$delay"
  kill -"${sig%2}" $pid 2>/dev/null || true
  case $sig in *2) sleep 0.05; kill -"${sig%2}" $pid 2>/dev/null || true ;; esac
  wait $pid 2>/dev/null && code=0 || code=$?
  case $code in 0 | 129 | 130 | 143) ;; *) fail "$* stopped by $sig after $delay s exited with $code: $(cat err)" ;; esac
  leftovers=$(ls -a | grep -e '\.tmp$' -e '~lzma~' || true)
  [ -z "$leftovers" ] || fail "$* stopped by $sig after $delay s left $leftovers"
}
env --default-signal=INT true 2>/dev/null || { echo "skipped: env --default-signal is missing"; exit 0; }

for sig in TERM HUP TERM2; do
  for delay in 0 0.2 0.6; do
    stopped $sig $delay "$orvex" create old.orvx tree --threads 1 -q
    if [ "$code" = 0 ]; then
      "$orvex" test -q old.orvx || fail "create finished with an archive that does not test whole"
      cp -p old.bak old.orvx
    else
      cmp -s old.orvx old.bak || fail "create stopped by $sig after $delay s changed the archive"
    fi

    rm -f self.run
    stopped $sig $delay "$orvex" sfx self.run tree --threads 1 -q
    [ ! -e self.run ] || "$orvex" test -q self.run || fail "sfx stopped by $sig after $delay s: OUT does not test whole"
  done
  # The compaction of a few MB takes some milliseconds.
  for delay in 0.002 0.005 0.01 0.03; do
    cp big.orvx del.orvx
    stopped $sig $delay "$orvex" delete del.orvx f3 f7 -q
    "$orvex" test -q del.orvx || fail "delete stopped by $sig after $delay s: the archive does not test whole"
    n=$("$orvex" list del.orvx --tsv | wc -l)
    [ "$n" = 8 ] || [ "$n" = 6 ] || fail "delete stopped by $sig after $delay s left $n records"
  done
done
# salvage holds a stop signal back until OUT is whole and in place: strace holds the fchmod of
# its temporary file for 2 s, and the signal comes in that time.
if command -v strace >/dev/null && command -v pgrep >/dev/null && strace -o /dev/null true 2>/dev/null; then
  for sig in TERM HUP; do
    rm -f saved.orvx
    strace -f -o /dev/null -e trace=fchmod -e inject=fchmod:delay_enter=2000000 \
      "$orvex" salvage big.orvx saved.orvx -q &
    tracer=$!
    sleep 0.7
    kill -$sig "$(pgrep -P $tracer)"
    wait $tracer && code=0 || code=$?
    [ "$code" != 0 ] || fail "salvage went on after SIG$sig"
    leftovers=$(ls -a | grep -e '\.tmp$' -e '\.~lzma~$' || true)
    [ -z "$leftovers" ] || fail "salvage stopped by $sig left $leftovers"
    "$orvex" test -q saved.orvx || fail "salvage stopped by $sig: OUT does not test whole"
  done
  # A signal that comes while add's close compacts the archive (the old entry of a name it
  # replaces) waits for the compaction, then ends add with 128 + its number: strace holds the
  # rename that puts the compacted file in place.
  for pair in TERM:143 HUP:129; do
    sig=${pair%:*} want=${pair#*:}
    "$orvex" create rep.orvx a b -q
    echo changed > a
    # LeakSanitizer cannot run under ptrace: a sanitizer build checks no leaks here.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
      strace -f -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:delay_enter=1500000 \
      "$orvex" add rep.orvx a -q 2>err &
    tracer=$!
    sleep 0.7
    kill -$sig "$(pgrep -P $tracer)"
    wait $tracer && code=0 || code=$?
    [ "$code" = "$want" ] || fail "add whose compaction met SIG$sig exited $code, not $want: $(cat err)"
    grep -q "entry added so far stays" err || fail "add stopped by SIG$sig at its compaction says: $(cat err)"
    [ "$("$orvex" cat rep.orvx a)" = changed ] && [ "$("$orvex" list rep.orvx --tsv | wc -l)" = 2 ] ||
      fail "add stopped by SIG$sig at its compaction: $("$orvex" list rep.orvx --tsv)"
    leftovers=$(ls -a | grep -e '\.tmp$' -e '\.~lzma~$' || true)
    [ -z "$leftovers" ] || fail "add stopped by SIG$sig at its compaction left $leftovers"
    echo hello > a
  done
  # pack and unpack catch no signal, yet one that ends them while OUT is being put in place
  # waits for that: OUT is whole or absent, and no temporary file stays.
  "$orvex" pack tree/f1 f1.packed -q
  for sig in TERM HUP INT; do
    for job in "pack tree/f2 out.bin" "unpack f1.packed out.bin"; do
      rm -f out.bin
      # shellcheck disable=SC2086
      strace -f -o /dev/null -e trace=fchmod -e inject=fchmod:delay_enter=1000000 \
        env --default-signal=INT "$orvex" $job -q &
      tracer=$!
      sleep 0.5
      kill -$sig $(pgrep -P $tracer) $(pgrep -P "$(pgrep -P $tracer)") 2>/dev/null || true
      wait $tracer || true
      leftovers=$(ls -a | grep -e '\.tmp$' -e '\.~lzma~$' || true)
      [ -z "$leftovers" ] || fail "$job stopped by $sig left $leftovers"
      if [ -e out.bin ]; then
        case $job in
          pack*) "$orvex" unpack out.bin check.bin -q --force && cmp -s check.bin tree/f2 ;;
          *) cmp -s out.bin tree/f1 ;;
        esac || fail "$job stopped by $sig: OUT is not whole"
      fi
    done
  done
  # unpack writes OUT while it decodes, with the stop signals held for its temporary file; one
  # that comes during the decoding still ends it there, with no OUT and no temporary file (strace
  # slows each of the decoder's progress reports, where it looks for a waiting signal, to 1 s).
  seq 1 300000 | awk '{print "line", $1, ($1 * 7919) % 10007}' > big.txt
  "$orvex" pack big.txt big.packed --level 1 -q
  for sig in TERM HUP INT; do
    rm -f out.bin
    strace -f -o /dev/null -e trace=rt_sigpending -e inject=rt_sigpending:delay_enter=1000000 \
      env --default-signal=INT "$orvex" unpack big.packed out.bin -q &
    tracer=$!
    sleep 1.5
    kill -$sig $(pgrep -P $tracer) $(pgrep -P "$(pgrep -P $tracer)") 2>/dev/null || true
    wait $tracer || true
    leftovers=$(ls -a | grep -e '\.tmp$' || true)
    [ -z "$leftovers" ] || fail "unpack stopped by $sig while decoding left $leftovers"
    [ ! -e out.bin ] || fail "unpack stopped by $sig while decoding went on to write OUT"
  done
  "$orvex" unpack big.packed out.bin -q && cmp -s out.bin big.txt || fail "unpack of big.packed"
fi
echo "create, delete, sfx and salvage: the archive kept whole under failures and signals"
