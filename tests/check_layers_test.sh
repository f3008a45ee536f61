#!/bin/sh
# The layer check fails on a planted upward include: a copy of the tree's layers gets one include
# of a higher layer by its root path and one by a relative path, and each must be reported; so
# must an include of the library's inside from the programs, which see only include/ and base/.
# Usage: check_layers_test.sh SOURCE_ROOT
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/README.md" "$work/"
for d in base platform codec records archive memarchive include exports tools; do cp -R "$src/$d" "$work/"; done

sh "$src/tests/check_layers.sh" "$work" || { echo "the unchanged copy fails the check"; exit 1; }

echo '#include "archive/archive.h"' >> "$work/records/record_format.cpp"
echo '#include "../exports/boundary.h"' >> "$work/codec/crc32.cpp"
echo '#include "records/record_format.h"' >> "$work/tools/common/cli.cpp"
echo '#include "../../platform/platform.h"' >> "$work/tools/orvex-sfx/main.cpp"
if out=$(sh "$src/tests/check_layers.sh" "$work"); then
  echo "the check passed a tree with upward includes"; exit 1
fi
for want in 'records/record_format.cpp includes "archive/archive.h"' 'codec/crc32.cpp includes "../exports/boundary.h"' \
            'tools/common/cli.cpp includes "records/record_format.h"' \
            'tools/orvex-sfx/main.cpp includes "../../platform/platform.h"'; do
  case $out in *"$want"*) ;; *) echo "not reported: $want"; printf '%s\n' "$out"; exit 1 ;; esac
done
