#!/bin/sh
# Installs the Debian packages on this machine and uses them as a user would, then removes them:
# dpkg -i, the manual pages, the C example that liborvex-dev ships (the README's) built through
# pkg-config and run by the system loader, orvex create, list and extract and a self-extracting
# archive with the installed tool, the README's Python example with Debian's python3, which sees
# the package's metadata, and dpkg -r, after which none of the packages' files may be left and
# the loader must no longer know the libraries. It changes the machine, so it is not part of
# scripts/test.sh; it refuses to run when any of the packages is already installed. As root.
# Usage: scripts/packages_check.sh [PKGDIR]   (default: build them with scripts/packages.sh)
set -eu
export LC_ALL=C
ORVEX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "dpkg -i needs root"

if [ $# -ge 1 ]; then
  pkgs=$(cd "$1" && pwd)
else
  pkgs=${ORVEX_BUILD_DIR:-$ORVEX_ROOT/build}/packages
  sh "$ORVEX_ROOT/scripts/packages.sh" "$pkgs" >/dev/null
fi
debs=$(ls "$pkgs"/*.deb)
names=$(for d in $debs; do dpkg-deb -f "$d" Package; done)
installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }
for name in $names; do
  installed "$name" && fail "$name is installed already; remove it first (dpkg -r $name)"
done

dir=$(mktemp -d)
removed=0
cleanup() {
  [ "$removed" -eq 1 ] || dpkg -r $names >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

# The packages' files, and the folders that are theirs alone (those named after Orvex).
for d in $debs; do dpkg-deb -c "$d"; done | awk '$1 !~ /^d/ || $6 ~ /[oO]rvex/ { print $6 }' \
  | sed 's|^\.||; s|/$||' | sort -u > "$dir/own"
dpkg -i $debs >/dev/null || fail "dpkg -i"
for name in $names; do installed "$name" || fail "$name is not installed after dpkg -i"; done
ldconfig -p | grep -q 'libOrvex_Packer_U.so.1 ' || fail "the loader's cache lacks libOrvex_Packer_U.so.1"

sed -n '/^### A host in C/,/^```$/p' "$ORVEX_ROOT/README.md" | sed '1,/^```c$/d; /^```$/d' > "$dir/host.c"
example=/usr/share/doc/liborvex-dev/examples/host.c
cmp -s "$example" "$dir/host.c" || fail "$example is not the README's C example"
cc -std=c11 -o "$dir/host" "$example" $(pkg-config --cflags --libs orvex-u) || fail "the shipped example: build"
[ "$(env -u LD_LIBRARY_PATH "$dir/host")" = identical ] || fail "the shipped example: run"

command -v orvex | grep -qx /usr/bin/orvex || fail "orvex is not /usr/bin/orvex"
if command -v man >/dev/null 2>&1; then
  for page in "1 orvex" "1 orvex-sfx" "3 orvex"; do
    man -w $page >/dev/null 2>&1 || fail "man $page does not find the page"
  done
fi
mkdir -p "$dir/tree/sub" "$dir/out" "$dir/sfx"
seq 1 2000 > "$dir/tree/numbers.txt"
cp "$ORVEX_ROOT/README.md" "$dir/tree/sub/"
(cd "$dir" && orvex create t.orvx tree -r -q) || fail "orvex create"
[ "$(orvex list "$dir/t.orvx" --tsv | wc -l)" -eq 2 ] || fail "orvex list"
orvex extract "$dir/t.orvx" -o "$dir/out" -q || fail "orvex extract"
(cd "$dir" && orvex sfx s.run tree -r -q) || fail "orvex sfx with the installed stub"
"$dir/s.run" -o "$dir/sfx" -q || fail "the self-extracting archive"
for d in "$dir/out" "$dir/sfx"; do
  t=$d; [ -d "$d/tree" ] && t=$d/tree
  diff -r "$dir/tree" "$t" >/dev/null || fail "$d: the extracted tree differs"
done

if echo "$names" | grep -q python3-orvex; then
  mkdir "$dir/py"
  (cd "$dir/py" && env -u ORVEX_LIBRARY -u PYTHONPATH -u PYTHONDONTWRITEBYTECODE /usr/bin/python3 "$ORVEX_ROOT/python/example.py") > "$dir/py/out" \
    || fail "python3-orvex: the example"
  [ "$(tail -n 1 "$dir/py/out")" = identical ] || fail "python3-orvex: the example says $(tail -n 1 "$dir/py/out")"
  version=$(dpkg-deb -f "$(ls "$pkgs"/python3-orvex_*.deb)" Version)
  [ "$(cd "$dir/py" && /usr/bin/python3 -c 'import importlib.metadata as m; print(m.version("orvex"))')" = "$version" ] \
    || fail "python3-orvex: importlib.metadata does not find orvex $version"
  if /usr/bin/python3 -m pip --version >/dev/null 2>&1; then
    (cd "$dir/py" && /usr/bin/python3 -m pip list --disable-pip-version-check 2>/dev/null) | grep -q -E "^orvex +$version\$" \
      || fail "python3-orvex: pip list does not show orvex $version"
  fi
fi

dpkg -r $names >/dev/null || fail "dpkg -r"
removed=1
for name in $names; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || echo not-installed)" = not-installed ] \
    || fail "$name is left as $(dpkg-query -W -f='${db:Status-Status}' "$name")"
done
while read -r f; do
  { [ -e "$f" ] || [ -L "$f" ]; } && fail "$f is left after dpkg -r"
done < "$dir/own"
ldconfig -p | grep -q libOrvex && fail "the loader's cache still lists libOrvex"
echo ok
