#!/bin/sh
# Sets up and builds Orvex, then archives a real folder of this machine with orvex (every regular
# file directly inside /usr/share/common-licenses, which every Debian has), lists the archive,
# tests it, extracts it into a fresh folder and compares the trees. Then one packed buffer.
set -eu
. "$(dirname "$0")/setup.sh"
orvex="$ORVEX_BUILD_DIR/tools/orvex"

folder=/usr/share/common-licenses
[ -d "$folder" ] || folder=/usr/share/doc/base-files
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files, as arguments, and a copy of them to compare the extracted tree with. Empty files are
# left out: an archive entry holds at least one byte.
set --
mkdir "$work/expected"
set -f
IFS='
'
for f in $(find "$folder" -maxdepth 1 -type f -size +0 | sort); do
  set -- "$@" "$f"
  cp -p "$f" "$work/expected/"
done
unset IFS
set +f
[ $# -gt 0 ] || { echo "no files found in $folder" >&2; exit 1; }

echo
echo "== orvex create: the $# regular files of $folder"
"$orvex" create "$work/demo.orvx" "$@" -q
echo "archive   $(stat -c %s "$work/demo.orvx") bytes"
echo
echo "== orvex list"
"$orvex" list "$work/demo.orvx"
echo
echo "== orvex test"
"$orvex" test "$work/demo.orvx" > "$work/tested"
echo "$(grep -c '^OK ' "$work/tested") of $# entries restored in memory with both CRC-32 values right"
echo
echo "== orvex extract into a fresh folder, then diff -r against the originals"
"$orvex" extract "$work/demo.orvx" -o "$work/extracted" -q
if diff -r "$work/expected" "$work/extracted"; then
  echo "the extracted tree is identical to the original files"
else
  echo "THE EXTRACTED TREE DIFFERS FROM THE ORIGINAL FILES" >&2
  exit 1
fi

# One packed buffer of the largest of them, at the codec's default options.
largest=$(ls -S "$work/expected" | head -n 1)
echo
echo "== orvex pack / unpack of $largest"
cd "$work"
"$orvex" pack "expected/$largest" packed.orvx
"$orvex" unpack packed.orvx restored -q
cmp "expected/$largest" restored && echo "restored bytes are identical to the original"
