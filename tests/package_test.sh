#!/bin/sh
# Checks the Debian packages that scripts/packages.sh made, without installing them: unpacks
# them into a scratch root, checks their fields and file lists (everything below /usr, each
# installed file in exactly one package, SONAME links, no build path inside any file), then
# builds the README's C example with pkg-config and a find_package(Orvex) consumer against the
# unpacked root and runs them, the unpacked orvex, and the README's Python example with the
# unpacked Python package. lintian's report must hold no error and only warnings that the README
# lists.
# Usage: package_test.sh PKGDIR SOURCE_DIR BUILD_DIR   (BUILD_DIR: the build the packages came from)
set -eu
export LC_ALL=C
pkgs=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

version=$(sed -n 's/^project(Orvex VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch
deb() { echo "$pkgs/${1}_${version}_$2.deb"; }
names="liborvex1 liborvex-dev orvex"
[ -f "$(deb python3-orvex all)" ] && names="$names python3-orvex"
for name in $names; do
  a=$arch; [ "$name" = python3-orvex ] && a=all
  [ -f "$(deb "$name" "$a")" ] || fail "$(basename "$(deb "$name" "$a")") missing from $pkgs"
done
file_of() { a=$arch; [ "$1" = python3-orvex ] && a=all; deb "$1" "$a"; }
field() { dpkg-deb -f "$(file_of "$1")" "$2"; }

# ---- Fields: one version everywhere, dependencies, shlibs and the ldconfig trigger
for name in $names; do
  [ "$(field "$name" Version)" = "$version" ] || fail "$name has version $(field "$name" Version), not $version"
done
field liborvex1 Depends | grep -q 'libc6 (>=' || fail "liborvex1's Depends was not computed: $(field liborvex1 Depends)"
field liborvex-dev Depends | grep -qx "liborvex1 (= $version)" || fail "liborvex-dev Depends: $(field liborvex-dev Depends)"
field orvex Depends | grep -q "liborvex1 (>= $version)" || fail "orvex Depends: $(field orvex Depends)"
mkdir "$dir/control"
dpkg-deb -e "$(file_of liborvex1)" "$dir/control"
for lib in Orvex Orvex_U Orvex_Packer_U; do
  grep -qx "lib$lib 1 liborvex1 (>= $version)" "$dir/control/shlibs" || fail "shlibs lacks lib$lib"
done
grep -qx 'activate-noawait ldconfig' "$dir/control/triggers" || fail "liborvex1 does not trigger ldconfig"
[ ! -e "$dir/control/postinst" ] && [ ! -e "$dir/control/postrm" ] || fail "liborvex1 has maintainer scripts"

# ---- Files: below /usr, in one package each, and what each package is for
root=$dir/root
for name in $names; do
  dpkg-deb -x "$(file_of "$name")" "$root"
  dpkg-deb -c "$(file_of "$name")" | awk '{ print $6 }' | sed 's|^\./||; s|/$||' | grep -v '^$' | sort > "$dir/$name.list"
  grep -v -e '^usr$' -e '^usr/' "$dir/$name.list" && fail "$name installs outside /usr"
  for f in copyright changelog.gz; do
    grep -qx "usr/share/doc/$name/$f" "$dir/$name.list" || fail "$name has no $f"
  done
  # A package's own files, without the folders it shares with others.
  dpkg-deb -c "$(file_of "$name")" | grep -v '^d' | awk '{ print $6 }' | sed 's|^\./||' | sort > "$dir/$name.files"
done
cat "$dir"/*.files | sort | uniq -d | grep . && fail "files in more than one package"
# Every file that the build installs is in a package.
DESTDIR="$dir/install" cmake --install "$build" >/dev/null
(cd "$dir/install" && find . ! -type d | sed 's|^\./||' | sort) > "$dir/installed"
# (The packages hold the manual pages compressed.)
cat "$dir"/*.files | grep -v '^usr/share/doc/' | sed 's|^\(usr/share/man/.*\)\.gz$|\1|' | sort > "$dir/packaged"
comm -23 "$dir/installed" "$dir/packaged" | grep . && fail "installed files that no package holds"

only() {  # only NAME REGEX: every file of package NAME matches REGEX
  grep -v -E "^usr/share/doc/$1/|$2" "$dir/$1.files" && fail "$1 holds files it should not"
  return 0
}
only liborvex1 "^$libdir/libOrvex(_U|_Packer_U)?\.so\.1(\.[0-9]+\.[0-9]+)?$"
only liborvex-dev "^usr/include/orvex\.h$|^$libdir/libOrvex(_U|_Packer_U)?\.so$|^$libdir/pkgconfig/orvex(-u|-packer)?\.pc$|^$libdir/cmake/Orvex/|^usr/share/man/man3/.*\.3\.gz$"
only orvex '^usr/bin/orvex$|^usr/bin/orvex-sfx$|^usr/libexec/orvex/orvex-sfx$|^usr/share/man/man1/.*\.1\.gz$|^usr/share/bash-completion/completions/'
grep -q -E '^usr/(bin|libexec/orvex)/orvex-sfx$' "$dir/orvex.files" || fail "orvex lacks the self-extracting stub"
# The Python package holds no copy of the library: it finds liborvex1's through the loader.
if echo "$names" | grep -q python3-orvex; then
  only python3-orvex '^usr/lib/python3/dist-packages/orvex/[a-z_]+\.py$|^usr/lib/python3/dist-packages/orvex/py\.typed$'
  grep -qx usr/lib/python3/dist-packages/orvex/__init__.py "$dir/python3-orvex.files" || fail "python3-orvex lacks orvex/__init__.py"
fi
for name in $names; do
  if grep -q '^usr/share/man/' "$dir/$name.files"; then
    grep '^usr/share/man/' "$dir/$name.files" | grep -v '\.gz$' && fail "$name has uncompressed manual pages"
  fi
done

# SONAME links: libX.so.1 -> libX.so.1.x.y in the runtime package, libX.so -> libX.so.1 in -dev.
for lib in Orvex Orvex_U Orvex_Packer_U; do
  real=$root/$libdir/lib$lib.so.$version
  [ -f "$real" ] && [ ! -L "$real" ] || fail "lib$lib.so.$version is not a file"
  [ "$(readlink "$root/$libdir/lib$lib.so.1")" = "lib$lib.so.$version" ] || fail "lib$lib.so.1 does not link to lib$lib.so.$version"
  [ "$(readlink "$root/$libdir/lib$lib.so")" = "lib$lib.so.1" ] || fail "lib$lib.so does not link to lib$lib.so.1"
  readelf -d "$real" | grep -q "(SONAME).*\[lib$lib.so.1\]" || fail "lib$lib's SONAME is not lib$lib.so.1"
done
for elf in "$root/$libdir"/libOrvex*.so.$version "$root/usr/bin/orvex"; do
  readelf -d "$elf" | grep -q -E 'RPATH|RUNPATH' && fail "$elf carries a library search path"
done

# No file and no control field names the folders the packages were built in.
for name in $names; do dpkg-deb -e "$(file_of "$name")" "$dir/control-$name"; done
hits=$(grep -r -l -F -e "$src" -e "$build" "$root" "$dir"/control-* || true)
[ -z "$hits" ] || fail "build paths inside: $hits"

# ---- Building against the unpacked root
export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
export LD_LIBRARY_PATH="$root/$libdir"
sed -n '/^### A host in C/,/^```$/p' "$src/README.md" | sed '1,/^```c$/d; /^```$/d' > "$dir/host.c"
grep -q Orvex_DLL_Compress "$dir/host.c" || fail "no C example in the README"
cc -std=c11 -o "$dir/host" "$dir/host.c" $(pkg-config --cflags --libs orvex-u) || fail "README example: build"
[ "$("$dir/host")" = identical ] || fail "README example: run"

mkdir "$dir/consumer"
cp "$dir/host.c" "$dir/consumer/"
cat > "$dir/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(Orvex $version EXACT REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE Orvex::Orvex_U)
add_executable(packer_host host.c)
target_link_libraries(packer_host PRIVATE Orvex::Orvex_Packer_U)
CMAKE
cmake -S "$dir/consumer" -B "$dir/consumer/build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null || fail "find_package"
cmake --build "$dir/consumer/build" >/dev/null || fail "find_package build"
for host in host packer_host; do
  [ "$("$dir/consumer/build/$host")" = identical ] || fail "find_package host $host: run"
done

# The unpacked tool, and a self-extracting archive from its stub.
orvex=$root/usr/bin/orvex
[ "$("$orvex" --version)" = "orvex $version" ] || fail "orvex --version says $("$orvex" --version), not $version"
mkdir -p "$dir/tree/sub"
seq 1 2000 > "$dir/tree/numbers.txt"
cp "$src/README.md" "$dir/tree/sub/"
(cd "$dir" && "$orvex" create t.orvx tree -r -q) || fail "orvex create"
"$orvex" list "$dir/t.orvx" --tsv > "$dir/listing" || fail "orvex list"
[ "$(wc -l < "$dir/listing")" -eq 2 ] || fail "orvex list shows $(wc -l < "$dir/listing") entries, not 2"
mkdir "$dir/out"
"$orvex" extract "$dir/t.orvx" -o "$dir/out" -q || fail "orvex extract"
# Whether the folder's own name is stored or not, the tree comes back whole.
same_tree() {  # same_tree DIR: DIR, or DIR/tree, holds exactly the files of the tree
  d=$1; [ -d "$d/tree" ] && d=$d/tree
  diff -r "$dir/tree" "$d" >/dev/null || fail "$2: the extracted tree differs"
}
same_tree "$dir/out" "orvex extract"
(cd "$dir" && "$orvex" sfx s.run tree -r -q) || fail "orvex sfx, with the stub where the package puts it"
mkdir "$dir/sfx"
env -u LD_LIBRARY_PATH "$dir/s.run" -o "$dir/sfx" -q || fail "self-extracting archive"
same_tree "$dir/sfx" "the self-extracting archive"

# The README's Python example with the unpacked package, the library found by the loader.
if echo "$names" | grep -q python3-orvex; then
  mkdir "$dir/py"
  (cd "$dir/py" && env -u ORVEX_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
     python3 "$src/python/example.py") > "$dir/py/out" || fail "python3-orvex: the example"
  [ "$(tail -n 1 "$dir/py/out")" = identical ] || fail "python3-orvex: the example says $(tail -n 1 "$dir/py/out")"
  pyversion=$(PYTHONPATH="$root/usr/lib/python3/dist-packages" python3 -c 'import orvex; print(orvex.__version__)')
  [ "$pyversion" = "$version" ] || fail "python3-orvex $version holds orvex.__version__ $pyversion"
fi

# ---- lintian: no error, and every warning listed in the README
if [ -f "$pkgs/lintian.txt" ]; then
  grep '^E: ' "$pkgs/lintian.txt" && fail "lintian errors"
  for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$pkgs/lintian.txt" | sort -u); do
    grep -q -F "\`$tag\`" "$src/README.md" || fail "lintian warning $tag is not listed in the README"
  done
fi
echo ok
