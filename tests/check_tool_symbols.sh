#!/bin/sh
# The orvex executable holds nothing of the library but calls into its shared library: no symbol
# of the library's layers (its C++ namespaces, the LZMA SDK's and Orvex's C code of codec/, zlib's
# CRC-32) and none of its exported functions is defined in it, and of Orvex it needs
# libOrvex_Packer_U.so alone (no zlib either: the CRC-32 checks are the library's).
# Usage: check_tool_symbols.sh PROGRAM
set -eu
program=$1
names=$(nm -C --defined-only "$program" | sed 's/^[0-9a-fA-F]* *[A-Za-z?] //')
[ -n "$names" ] || { echo "FAIL: nm lists no symbol of $program"; exit 1; }
internals=$(printf '%s\n' "$names" |
  grep -E 'orvex::(archive|codec|exports|handles|memarchive|platform|records)::|^(Lz|Mt|MatchFinder|Lzma|Orvex|orvex_|crc32|get_crc_table)' |
  head -n 20 || true)
if [ -n "$internals" ]; then
  echo "FAIL: $program defines symbols of the library's internals:"
  printf '%s\n' "$internals" | sed 's/^/  /'
  exit 1
fi
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
printf '%s\n' "$needed" | grep -q '^libOrvex_Packer_U\.so' || { echo "FAIL: $program does not link libOrvex_Packer_U.so"; exit 1; }
others=$(printf '%s\n' "$needed" | grep -E '^(libz\.|libOrvex\.so|libOrvex_U\.so)' || true)
[ -z "$others" ] || { echo "FAIL: $program links $others"; exit 1; }
echo "$program: no symbol of the library's internals, and only libOrvex_Packer_U.so of Orvex"
