#!/bin/sh
# Sets up and builds Orvex, then packs a large real file of this machine with orvex, restores it
# and shows the sizes, the ratio and whether the bytes came back identical.
set -eu
. "$(dirname "$0")/setup.sh"
orvex="$ORVEX_BUILD_DIR/tools/orvex"

# The largest regular file under /usr/share below 40 MiB, so the demo takes well under a minute.
file=$(find /usr/share -xdev -type f -size -40M -printf '%s %p\n' 2>/dev/null | sort -rn | head -n 1 | cut -d' ' -f2-)
[ -n "$file" ] || { echo "no file found under /usr/share" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo
echo "== orvex pack / unpack of $file"
start=$(date +%s.%N)
"$orvex" pack "$file" "$work/packed.orvx" -q
mid=$(date +%s.%N)
"$orvex" unpack "$work/packed.orvx" "$work/restored" -q
end=$(date +%s.%N)
original=$(stat -c %s "$file")
packed=$(stat -c %s "$work/packed.orvx")
awk -v o="$original" -v p="$packed" -v a="$start" -v b="$mid" -v c="$end" 'BEGIN {
  printf "original  %12d bytes\npacked    %12d bytes  (%.1f%% of the original)\n", o, p, 100 * p / o
  printf "pack      %8.2f s  (%.1f MB/s)\nunpack    %8.2f s  (%.1f MB/s)\n", b - a, o / 1e6 / (b - a), c - b, o / 1e6 / (c - b)
}'
if cmp -s "$file" "$work/restored"; then
  echo "restored bytes are identical to the original"
else
  echo "RESTORED BYTES DIFFER FROM THE ORIGINAL" >&2
  exit 1
fi
