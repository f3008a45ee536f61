#!/bin/sh
# Compares the dynamic symbols that a library defines with its export lists.
# Usage: check_exports.sh LIBRARY LIST...
set -eu
lib=$1; shift
want=$(cat "$@" | grep '^Orvex_DLL_' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "exports of $lib differ from the lists:"
  printf '%s\n' "$want" > "${TMPDIR:-/tmp}/want.$$"
  printf '%s\n' "$have" | diff "${TMPDIR:-/tmp}/want.$$" - || true
  rm -f "${TMPDIR:-/tmp}/want.$$"
  exit 1
fi
