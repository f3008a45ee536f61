#!/bin/sh
# Compares the dynamic symbols that a library defines with its export lists: the flat interface's
# Orvex_DLL_* names and the handle interface's orvex_* names.
# Usage: check_exports.sh LIBRARY LIST...
set -eu
lib=$1; shift
want=$(cat "$@" | grep -E '^(Orvex_DLL_|orvex_)' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "exports of $lib differ from the lists:"
  printf '%s\n' "$want" > "${TMPDIR:-/tmp}/want.$$"
  printf '%s\n' "$have" | diff "${TMPDIR:-/tmp}/want.$$" - || true
  rm -f "${TMPDIR:-/tmp}/want.$$"
  exit 1
fi
