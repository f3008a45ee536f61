#!/bin/sh
# tests/check_prefetch.sh LIBRARY: the single-threaded binary-tree finder's GetMatches and Skip
# in the built library hold prefetch instructions. The compiler drops a call to a function that
# does nothing but prefetch, silently, and the finder then waits for every hash head.
set -eu
lib=$1
command -v objdump >/dev/null 2>&1 || { echo "objdump is missing: skipped"; exit 77; }
status=0
for fn in Bt4_GetMatchesOwn Bt4_SkipOwn; do
  body=$(objdump -d --no-show-raw-insn "$lib" | awk -v fn="<$fn>:" '$2 == fn {on = 1; next} on && /^$/ {exit} on')
  if [ -z "$body" ]; then
    echo "check_prefetch: $fn is not in $lib" >&2
    status=1
  elif ! printf '%s\n' "$body" | grep -q prefetch; then
    echo "check_prefetch: $fn in $lib has no prefetch instruction" >&2
    status=1
  else
    echo "$fn: $(printf '%s\n' "$body" | grep -c prefetch) prefetch instructions"
  fi
done
exit $status
