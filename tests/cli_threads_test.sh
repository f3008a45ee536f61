#!/bin/sh
# orvex extract and test on several threads say and write exactly what one thread does: one
# table of archives (a tree of many files with a name stored twice and scrambled entries, the
# same read from a pipe, a self-extracting one, one with a damaged payload, one cut short in a
# payload, one whose chain breaks before intact records) run at --threads 1 and at --threads 4,
# comparing exit status, standard output, standard error and the extracted tree (names, modes,
# bytes).
# Usage: cli_threads_test.sh ORVEX
set -eu
export LC_ALL=C
orvex=$1
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# flip FILE OFFSET: one byte XOR 0xFF, in place.
flip() {
  b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((b ^ 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

src=$dir/src
mkdir -p "$src/a/b" "$src/c"
i=0
while [ $i -lt 60 ]; do
  seq 1 $((i * 50 + 1)) | sed "s/^/file $i line /" > "$src/a/f$i.txt"
  i=$((i + 1))
done
head -c 300000 /dev/urandom > "$src/a/b/random.bin"
seq 1 40000 > "$src/c/big.txt"
printf 'read only\n' > "$src/c/ro.txt"
chmod a-w "$src/c/ro.txt"
(cd "$dir" && "$orvex" create tree.orvx src -r -q)
# A name stored twice (the last one is what extract leaves) and entries with a password.
printf 'second version\n' > "$dir/f1.txt"
(cd "$dir" && mkdir -p two/src/a && cp f1.txt two/src/a/f1.txt && cd two && "$orvex" add ../tree.orvx src/a/f1.txt -q 2>/dev/null)
(cd "$dir" && "$orvex" add tree.orvx src/c/big.txt --names bare --password secret -q 2>/dev/null)
(cd "$dir" && "$orvex" sfx tree.run src -r -q)

# Damage: a payload byte of the 10th record, the file cut in the middle of the 30th record's
# payload, and the 5th record's magic (the chain ends there with intact records behind it).
record() {  # the offset of record N (from 1) of a plain archive
  at=0 n=1
  while [ $n -lt "$2" ]; do at=$((at + $(u32 "$1" $at))); n=$((n + 1)); done
  echo $at
}
cp "$dir/tree.orvx" "$dir/payload.orvx"
r=$(record "$dir/payload.orvx" 10)
flip "$dir/payload.orvx" $((r + 32 + $(u32 "$dir/payload.orvx" $((r + 28))) + 20))
cp "$dir/tree.orvx" "$dir/cut.orvx"
r=$(record "$dir/cut.orvx" 30)
truncate -s $((r + 32 + $(u32 "$dir/cut.orvx" $((r + 28))) + 10)) "$dir/cut.orvx"
cp "$dir/tree.orvx" "$dir/chain.orvx"
r=$(record "$dir/chain.orvx" 5)
flip "$dir/chain.orvx" $((r + 32 + $(u32 "$dir/chain.orvx" $((r + 28)))))

# run NAME THREADS CMD...: CMD's exit status, stdout and stderr into NAME.THREADS.
run() {
  name=$1 threads=$2
  shift 2
  if "$@" --threads "$threads" > "$dir/$name.$threads.out" 2> "$dir/$name.$threads.err"; then
    echo 0 > "$dir/$name.$threads.status"
  else
    echo $? > "$dir/$name.$threads.status"
  fi
}
# tree FOLDER: every file's path, mode and checksum.
tree() { (cd "$1" && find . -type f -printf '%p %m ' -exec md5sum {} \; | sort) }

# case | archive | password | from a pipe
while read -r case archive password pipe; do
  for threads in 1 4; do
    pw=""
    [ "$password" = - ] || pw="--password=$password"
    out=$dir/x-$case-$threads
    if [ "$pipe" = yes ]; then
      # shellcheck disable=SC2086
      run "$case-test" $threads sh -c 'cat "$1" | "$2" test - $3 "$4" "$5"' sh "$dir/$archive" "$orvex" "$pw"
      # shellcheck disable=SC2086
      run "$case-extract" $threads sh -c 'cat "$1" | "$2" extract - -o "$3" $4 "$5" "$6"' sh "$dir/$archive" \
        "$orvex" "$out" "$pw"
    else
      # shellcheck disable=SC2086
      run "$case-test" $threads "$orvex" test "$dir/$archive" $pw
      # shellcheck disable=SC2086
      run "$case-extract" $threads "$orvex" extract "$dir/$archive" -o "$out" $pw
    fi
    mkdir -p "$out"
    tree "$out" > "$dir/$case-extract.$threads.tree"
  done
  for what in test extract; do
    for part in status out err; do
      cmp -s "$dir/$case-$what.1.$part" "$dir/$case-$what.4.$part" ||
        fail "$case: $what's $part differs at 4 threads: $(diff "$dir/$case-$what.1.$part" "$dir/$case-$what.4.$part" | head -5)"
    done
  done
  cmp -s "$dir/$case-extract.1.tree" "$dir/$case-extract.4.tree" || fail "$case: the extracted tree differs at 4 threads"
  # The table's cases are not all alike: the good ones write the tree, the damaged ones fail.
  echo "$case $(cat "$dir/$case-test.1.status") $(wc -l < "$dir/$case-extract.1.tree")" >> "$dir/summary"
done <<'EOF'
tree tree.orvx secret no
wrongpw tree.orvx wrong no
nopw tree.orvx - no
pipe tree.orvx secret yes
sfx tree.run - no
payload payload.orvx secret no
cut cut.orvx secret no
chain chain.orvx secret no
EOF
grep -qx "tree 0 64" "$dir/summary" || fail "the good archive: $(cat "$dir/summary")"
grep -qx "sfx 0 63" "$dir/summary" || fail "the self-extracting archive: $(cat "$dir/summary")"
for bad in wrongpw payload cut chain; do
  grep -q "^$bad 1 " "$dir/summary" || fail "$bad did not fail: $(cat "$dir/summary")"
done
grep -q "second version" "$dir/x-tree-4/src/a/f1.txt" || fail "the last entry of a name does not stay"
[ "$(stat -c %a "$dir/x-tree-4/src/c/ro.txt")" = 444 ] || fail "the read-only entry is writable"
echo "extract and test: the same at 1 and 4 threads"
