#!/bin/sh
# Sets up and builds Orvex, then archives a real folder tree of this machine with orvex
# (/usr/include, there on any machine with g++; else /usr/share/doc): a recursive create with its
# progress line, a summary of the archive, a test, an extraction into a fresh folder compared with
# diff -r, one entry through orvex cat, then a self-extracting archive of the same tree that runs
# into another fresh folder and is compared again.
set -eu
. "$(dirname "$0")/setup.sh"
orvex="$ORVEX_BUILD_DIR/tools/orvex"

folder=/usr/include
[ -d "$folder" ] || folder=/usr/share/doc
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

# An archive entry holds at least one byte, so empty files cannot go in: orvex reports each one
# and exits with 1. They are the only difference the comparisons below accept.
empties=$(find -L "$folder" -type f -empty 2>/dev/null | wc -l)
# run_adding CMD...: runs an orvex command that adds the tree; fails unless it succeeded or only
# the empty files were refused.
run_adding() {
  status=0
  "$@" || status=$?
  if [ $status -ne 0 ] && ! { [ $status -eq 1 ] && [ "$empties" -gt 0 ]; }; then
    echo "orvex failed with status $status" >&2
    exit 1
  fi
}
# reached_elsewhere DIR: whether every non-empty file below DIR is also reached on a path outside
# it (a folder that a symbolic link leads to again, or one holding only such a link).
reached_elsewhere() {
  [ -s "$work/inodes" ] || find -L "$folder" -type f ! -empty -printf '%D:%i %p\n' 2>/dev/null > "$work/inodes"
  awk -v dir="$1/" '{ id = $1; p = substr($0, length($1) + 2)
                      if (index(p, dir) == 1) inside[id] = 1; else outside[id] = 1 }
                    END { for (id in inside) if (!(id in outside)) exit 1 }' "$work/inodes"
}
# same_tree DIR: diff -r of the folder and DIR, where only empty source files may be missing, and
# folders that the tree reaches on more than one path (through a symbolic link): the walk enters
# each folder once, so its files are stored under the first path only.
same_tree() {
  diff -r "$folder" "$1" > "$work/diff" 2>&1 || true
  unexpected=0
  linked=0
  while IFS= read -r line; do
    case $line in
      "Only in $folder"*": "*)
        rest=${line#Only in }
        path="${rest%%: *}/${rest#*: }"
        if [ -f "$path" ] && [ ! -s "$path" ]; then continue; fi
        if [ -d "$path" ] && reached_elsewhere "$path"; then
          linked=$((linked + 1))
          continue
        fi ;;
    esac
    echo "$line" >&2
    unexpected=$((unexpected + 1))
  done < "$work/diff"
  if [ $unexpected -ne 0 ]; then
    echo "THE EXTRACTED TREE DIFFERS FROM $folder" >&2
    exit 1
  fi
  echo "diff -r: identical to $folder (but for its $empties empty file(s), which no entry can hold," \
       "and $linked folder(s) also reached through a link, stored once)"
}

echo
echo "== orvex create -r: every file of $folder and the folders below it"
if command -v script >/dev/null 2>&1; then
  # On a terminal (script gives it one) orvex draws its progress line and ends with a summary.
  run_adding script -qec "'$orvex' create '$work/demo.orvx' '$folder' -r" /dev/null </dev/null
else
  run_adding "$orvex" create "$work/demo.orvx" "$folder" -r > "$work/created"
  head -n 5 "$work/created"
  echo "... one tab-separated line per file, $(wc -l < "$work/created") in all"
fi
echo "archive   $(stat -c %s "$work/demo.orvx") bytes"

echo
echo "== orvex list: the header and the totals line"
"$orvex" list "$work/demo.orvx" > "$work/listed"
sed -n '1p;$p' "$work/listed"

echo
echo "== orvex test"
"$orvex" test "$work/demo.orvx" > "$work/tested"
echo "$(grep -c '^OK ' "$work/tested") of $(($(wc -l < "$work/listed") - 2)) entries restored in memory with both CRC-32 values right"

echo
echo "== orvex extract into a fresh folder, then diff -r against $folder"
"$orvex" extract "$work/demo.orvx" -o "$work/extracted" -q
# Entries are named by their path as given, less the leading '/', so the folder comes out whole.
same_tree "$work/extracted$folder"

largest=$("$orvex" list "$work/demo.orvx" --tsv | sort -t '	' -k2,2n | tail -n 1 | cut -f1)
echo
echo "== orvex cat of the largest entry, $largest, through the memory archive"
"$orvex" cat "$work/demo.orvx" "$largest" | cmp - "/$largest" && echo "cmp: identical to /$largest"

echo
echo "== orvex sfx: a self-extracting archive of the same tree"
run_adding "$orvex" sfx "$work/demo.run" "$folder" -r -q 2>/dev/null
echo "demo.run  $(stat -c %s "$work/demo.run") bytes; it needs only: $(ldd "$work/demo.run" | awk '/=>/ {print $1}' | tr '\n' ' ')"
echo
echo "== demo.run -o into another fresh folder, then diff -r against $folder"
(cd "$work" && ./demo.run -o self-extracted -q)
same_tree "$work/self-extracted$folder"

# One packed buffer of the largest entry, at the codec's default options.
echo
echo "== orvex pack / unpack of $largest"
"$orvex" pack "/$largest" "$work/packed.orvx"
"$orvex" unpack "$work/packed.orvx" "$work/restored" -q
cmp "/$largest" "$work/restored" && echo "restored bytes are identical to the original"
