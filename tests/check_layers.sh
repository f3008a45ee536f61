#!/bin/sh
# Checks the includes of every layer against the README's layout table: a source file may
# include its own folder and the folders its row names under "depends on" (in backticks), and
# "everything above" adds the rows above it. A row that says "any layer" reaches inside on
# purpose (tests, benchmarks, fuzz targets) and is not checked. A quoted include is looked up
# beside the file, then from the root, then in include/, as the compiler's search path does;
# one that is found nowhere is not ours.
# Usage: check_layers.sh [ROOT]   (default: the tree this script lies in)
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# One line per row of the layout table: "folder allowed..." or "folder *" for unchecked rows.
rules=$(awk -F'|' '
  /^## Layout/ { inTable = 1; next }
  inTable && /^## / { exit }
  inTable && /^\| `[^`]*\/` \|/ {
    folder = $2; gsub(/[ `\/]/, "", folder)
    deps = $4; allowed = ""
    if (deps ~ /any layer/) { print folder, "*"; above = above " " folder; next }
    if (deps ~ /everything above/) allowed = above
    while (match(deps, /`[a-z-]+\/`/)) {
      allowed = allowed " " substr(deps, RSTART + 1, RLENGTH - 3)
      deps = substr(deps, RSTART + RLENGTH)
    }
    print folder, allowed
    above = above " " folder
  }' README.md)
[ -n "$rules" ] || { echo "check_layers: no layout table in $root/README.md" >&2; exit 2; }

failed=0
printf '%s\n' "$rules" | {
  while read -r folder allowed; do
    [ "$allowed" = "*" ] && continue
    [ -d "$folder" ] || continue
    for file in $(find "$folder" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort); do
      dir=$(dirname "$file")
      for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
        target=""
        for candidate in "$dir/$inc" "$inc" "include/$inc"; do
          if [ -f "$candidate" ]; then target=$candidate; break; fi
        done
        [ -n "$target" ] || continue
        # The first folder of the included file's path below the root.
        reached=$(cd "$(dirname "$target")" && pwd -P)
        reached=${reached#"$(pwd -P)/"}
        reached=${reached%%/*}
        [ "$reached" = "$folder" ] && continue
        case " $allowed " in *" $reached "*) continue ;; esac
        echo "$file includes \"$inc\": $folder/ may not depend on $reached/ (README, Layout)"
        failed=1
      done
    done
  done
  exit $failed
}
