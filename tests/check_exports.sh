#!/bin/sh
# Compares the dynamic symbols that a library defines with its export lists (the flat interface's
# Orvex_DLL_* names and the orvex_* names of the codec calls and the handle interface), each in
# the library's own version node, and that node with the one the library defines: no name left
# unversioned or in another node, no other node.
# Usage: check_exports.sh LIBRARY VERSION_NODE LIST...
set -eu
lib=$1; node=$2; shift 2
want=$(cat "$@" | grep -E '^(Orvex_DLL_|orvex_)' | sed "s/\$/@@$node/" | sort)
# nm -D prints a versioned definition as NAME@@NODE, and each version node as an absolute symbol.
have=$(nm -D --defined-only --with-symbol-versions "$lib" | awk '$2 != "A" {print $3}' | sort)
nodes=$(nm -D --defined-only --with-symbol-versions "$lib" | awk '$2 == "A" {print $3}' | sed 's/@@.*//' | sort -u)
status=0
if [ "$want" != "$have" ]; then
  echo "exports of $lib differ from the lists (each NAME@@$node):"
  printf '%s\n' "$want" > "${TMPDIR:-/tmp}/want.$$"
  printf '%s\n' "$have" | diff "${TMPDIR:-/tmp}/want.$$" - || true
  rm -f "${TMPDIR:-/tmp}/want.$$"
  status=1
fi
if [ "$nodes" != "$node" ]; then
  echo "version nodes of $lib: '$(echo $nodes)', not '$node'"
  status=1
fi
exit $status
