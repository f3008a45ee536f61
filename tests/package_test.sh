#!/bin/sh
# Checks the Debian packages that scripts/packages.sh made, without installing them on this
# machine: unpacks them into a scratch root, checks their fields and file lists (everything below
# /usr, each installed file in exactly one package, SONAME links, no build path inside any file),
# their copyright files, and that the libraries and development files of a second architecture
# install beside them (Multi-Arch: same), then builds the C example that liborvex-dev ships (the
# README's) with pkg-config and a find_package(Orvex) consumer against the unpacked root and runs
# them, the unpacked orvex, and the README's Python example with the unpacked Python package,
# whose metadata importlib.metadata and pip must see. lintian's report must hold no error and only
# warnings that the README lists.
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
# The libraries and development files of several architectures install side by side; the tool
# of any one architecture serves them all.
for entry in liborvex1=same liborvex-dev=same orvex=foreign; do
  value=$(field "${entry%=*}" Multi-Arch)
  [ "$value" = "${entry#*=}" ] || fail "${entry%=*} has Multi-Arch '$value', not ${entry#*=}"
done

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
# (The packages hold the manual pages compressed, and each has a copyright file and changelog
# that the build does not install.)
cat "$dir"/*.files | grep -v -E '^usr/share/doc/[^/]+/(copyright|changelog\.gz)$' \
  | sed 's|^\(usr/share/man/.*\)\.gz$|\1|' | sort > "$dir/packaged"
comm -23 "$dir/installed" "$dir/packaged" | grep . && fail "installed files that no package holds"

only() {  # only NAME REGEX: every file of package NAME matches REGEX
  grep -v -E "^usr/share/doc/$1/|$2" "$dir/$1.files" && fail "$1 holds files it should not"
  return 0
}
only liborvex1 "^$libdir/libOrvex(_U|_Packer_U)?\.so\.1(\.[0-9]+\.[0-9]+)?$"
only liborvex-dev "^usr/include/orvex\.h$|^usr/include/orvex/orvex_(codec|archive)\.h$|^$libdir/libOrvex(_U|_Packer_U)?\.so$|^$libdir/pkgconfig/orvex(-u|-packer)?\.pc$|^$libdir/cmake/Orvex/|^usr/share/man/man3/.*\.3\.gz$"
only orvex '^usr/bin/orvex$|^usr/bin/orvex-sfx$|^usr/libexec/orvex/orvex-sfx$|^usr/share/man/man1/.*\.1\.gz$|^usr/share/bash-completion/completions/'
grep -q -E '^usr/(bin|libexec/orvex)/orvex-sfx$' "$dir/orvex.files" || fail "orvex lacks the self-extracting stub"
# The Python package holds no copy of the library: it finds liborvex1's through the loader.
if echo "$names" | grep -q python3-orvex; then
  site=usr/lib/python3/dist-packages
  only python3-orvex "^$site/orvex/"'([a-z_]+\.py|py\.typed)$'"|^$site/orvex-$version"'\.dist-info/(METADATA|RECORD|INSTALLER|top_level\.txt)$'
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
# The symbols file names each library's version node, and dpkg-gensymbols finds in the unpacked
# libraries exactly what it says (-c4: a symbol or node more or less fails).
[ -f "$dir/control/symbols" ] || fail "liborvex1 has no symbols file"
for entry in Orvex=ORVEX_1.0 Orvex_U=ORVEX_U_1.0 Orvex_Packer_U=ORVEX_PACKER_U_1.0; do
  grep -qx "lib${entry%=*}.so.1 liborvex1 #MINVER#" "$dir/control/symbols" || fail "the symbols file lacks lib${entry%=*}"
  grep -qx " (symver)${entry#*=} $version" "$dir/control/symbols" || fail "the symbols file lacks the node ${entry#*=}"
done
(cd "$dir" && dpkg-gensymbols -c4 -q -pliborvex1 -v"$version" -I"$dir/control/symbols" -O"$dir/symbols.found" \
  $(for lib in Orvex Orvex_U Orvex_Packer_U; do echo "-e$root/$libdir/lib$lib.so.$version"; done)) \
  || fail "dpkg-gensymbols finds other symbols than the symbols file says"
grep -q "^ orvex_compress@ORVEX_U_1.0 $version$" "$dir/symbols.found" || fail "dpkg-gensymbols: $(cat "$dir/symbols.found")"
for elf in "$root/$libdir"/libOrvex*.so.$version "$root/usr/bin/orvex"; do
  readelf -d "$elf" | grep -q -E 'RPATH|RUNPATH' && fail "$elf carries a library search path"
done

# No file and no control field names the folders the packages were built in.
for name in $names; do dpkg-deb -e "$(file_of "$name")" "$dir/control-$name"; done
hits=$(grep -r -l -F -e "$src" -e "$build" "$root" "$dir"/control-* || true)
[ -z "$hits" ] || fail "build paths inside: $hits"

# ---- Copyright: Debian's machine-readable format, the same file in every package, with Orvex's
# licence as LICENSE gives it and the LZMA SDK and zlib that are compiled in, each licence in
# full (no pointer to the copyright file of a package that need not be installed).
[ -f "$src/LICENSE" ] && grep -q '^MIT License$' "$src/LICENSE" || fail "no MIT licence in LICENSE"
grep -qx 'Copyright (c) [0-9-]* the Orvex developers' "$src/LICENSE" || fail "LICENSE does not name the Orvex developers"
for name in $names; do
  cmp -s "$root/usr/share/doc/$name/copyright" "$root/usr/share/doc/liborvex1/copyright" \
    || fail "$name's copyright file differs from liborvex1's"
done
copyright=$root/usr/share/doc/liborvex1/copyright
grep -n -E '/usr/share/(doc|common-licenses)/' "$copyright" && fail "the copyright file points to another package's file"
/usr/bin/python3 - "$copyright" "$src/LICENSE" <<'PY' || fail "the copyright file (above)"
import re, sys
try:
    from debian.copyright import Copyright
except ImportError:
    sys.exit("reading it needs python3-debian (scripts/packages.sh installs it)")
with open(sys.argv[1], encoding="utf-8") as f:
    c = Copyright(f, strict=True)
with open(sys.argv[2], encoding="utf-8") as f:
    licence = f.read()
holder, mit = re.search(r"^Copyright \(c\) ([^\n]+)\n\n(.*)", licence, re.M | re.S).groups()
words = lambda text: text.split()
problems = []
if c.header.format != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    problems.append("Format is %r" % c.header.format)
texts = {p.license.synopsis: p.license.text for p in c.all_license_paragraphs()}
for path, synopsis, copyright in [("tools/orvex/main.cpp", "Expat", holder),
                                  ("lzma/LzmaEnc.c", "public-domain", None),
                                  ("zlib/inflate.c", "Zlib", None)]:
    p = c.find_files_paragraph(path)
    if p is None or p.license.synopsis != synopsis:
        problems.append("%s is not under %s" % (path, synopsis))
    elif copyright is not None and p.copyright != copyright:
        problems.append("the copyright of %s is %r, not %r" % (path, p.copyright, copyright))
for p in c.all_files_paragraphs():
    if not (p.license.text or texts.get(p.license.synopsis)):
        problems.append("no text for the licence %s" % p.license.synopsis)
if words(texts.get("Expat", "")) != words(mit):
    problems.append("the Expat text is not the one of LICENSE")
if "placed in the public domain" not in texts.get("public-domain", ""):
    problems.append("the LZMA SDK's text does not say it is in the public domain")
if "This notice may not be removed or altered" not in texts.get("Zlib", ""):
    problems.append("the zlib licence is not given in full")
if problems:
    sys.exit("\n".join(problems))
PY

# ---- Multi-Arch: same. Whatever differs between architectures lies in the multiarch folders;
# every other file must be the same in every architecture's package: no ELF file and no mention
# of this architecture's triplet outside them.
arch_own="^($libdir|usr/include/$multiarch)/"
text_of() { case $1 in *.gz) gzip -dc "$1" ;; *) cat "$1" ;; esac; }
is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }
for name in liborvex1 liborvex-dev; do
  grep -v -E "$arch_own" "$dir/$name.files" > "$dir/$name.shared" || true
  while read -r f; do
    [ -L "$root/$f" ] && continue
    ! is_elf "$root/$f" || fail "$name: $f is a binary outside the multiarch folders"
    ! text_of "$root/$f" | grep -q -F "$multiarch" || fail "$name: $f names $multiarch outside the multiarch folders"
  done < "$dir/$name.shared"
done
# The same with dpkg itself: a second architecture's build of the two packages, made from these
# as it would differ (the multiarch folders renamed, every mention of the triplet changed, every
# binary outside them different), is installed beside them into a scratch dpkg root, whose own
# database alone knows the second architecture. dpkg refuses to install a package of another
# architecture beside one that is not Multi-Arch: same, and a shared file that differs. With them
# goes this architecture's orvex, which must satisfy a dependency of a package of the other
# (Multi-Arch: foreign).
case $arch in i386) arch2=amd64 ;; *) arch2=i386 ;; esac
multiarch2=$(dpkg-architecture -a "$arch2" -qDEB_HOST_MULTIARCH 2>/dev/null)
twin() {  # twin DEB OUT
  t=$dir/twin-tree
  rm -rf "$t"
  dpkg-deb -R "$1" "$t"
  for d in usr/lib usr/include; do
    [ -d "$t/$d/$multiarch" ] && mv "$t/$d/$multiarch" "$t/$d/$multiarch2"
  done
  (cd "$t" && find usr -type f) | while read -r f; do
    if is_elf "$t/$f"; then
      printf '%s' "$arch2" >> "$t/$f"
    elif text_of "$t/$f" | grep -q -F "$multiarch"; then
      text_of "$t/$f" | sed "s/$multiarch/$multiarch2/g" > "$t/$f.new"
      case $f in *.gz) gzip -9n < "$t/$f.new" > "$t/$f" ;; *) cat "$t/$f.new" > "$t/$f" ;; esac
      rm "$t/$f.new"
    fi
  done
  (cd "$t" && find usr -type f | sort | xargs md5sum) > "$t/DEBIAN/md5sums"
  sed -i "s/^Architecture: .*/Architecture: $arch2/" "$t/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$t" "$2" >/dev/null
}
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped the installation beside a second architecture: dpkg --root needs root"
elif [ -z "$multiarch2" ]; then
  echo "skipped the installation beside a second architecture: dpkg-architecture does not know $arch2"
else
  ma=$dir/multiarch
  mkdir -p "$ma/root/var/lib/dpkg/info" "$ma/root/var/lib/dpkg/updates" "$ma/debs"
  : > "$ma/root/var/lib/dpkg/status"
  dpkg --root="$ma/root" --add-architecture "$arch2"
  # The packages' own dependencies, for both architectures, as empty packages of the versions
  # this machine has (a high one for any it lacks).
  stub() {  # stub NAME VERSION ARCH DEPENDS FILE
    mkdir -p "$ma/stub/DEBIAN"
    printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMulti-Arch: same\nMaintainer: nobody <nobody@example.org>\nDescription: stand-in\n' \
      "$1" "$2" "$3" > "$ma/stub/DEBIAN/control"
    [ -z "$4" ] || echo "Depends: $4" >> "$ma/stub/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$ma/stub" "$ma/debs/$5" >/dev/null
  }
  for dep in $({ field liborvex1 Depends; echo ,; field orvex Depends; } | tr ',' '\n' | sed 's/^ *//; s/[ :(|].*//' \
               | grep -v -e '^liborvex' -e '^$' | sort -u); do
    v=$(dpkg-query -W -f='${Version}' "$dep:$arch" 2>/dev/null || dpkg-query -W -f='${Version}' "$dep" 2>/dev/null || echo 9999)
    for a in $arch $arch2; do stub "$dep" "$v" "$a" "" "0-${dep}_$a.deb"; done
  done
  for name in liborvex1 liborvex-dev; do
    cp "$(file_of "$name")" "$ma/debs/1-${name}_$arch.deb"
    twin "$(file_of "$name")" "$ma/debs/2-${name}_$arch2.deb"
  done
  cp "$(file_of orvex)" "$ma/debs/3-orvex_$arch.deb"
  stub orvex-user 1 "$arch2" orvex "4-orvex-user_$arch2.deb"
  dpkg --root="$ma/root" -i "$ma/debs"/*.deb > "$ma/log" 2>&1 \
    || { cat "$ma/log"; fail "dpkg does not install liborvex1 and liborvex-dev of $arch and $arch2 side by side, with orvex:$arch serving $arch2"; }
  for name in liborvex1 liborvex-dev; do
    for a in $arch $arch2; do
      [ "$(dpkg-query --root="$ma/root" -W -f='${db:Status-Status}' "$name:$a")" = installed ] \
        || fail "$name:$a is not installed beside the other architecture's"
    done
  done
  [ "$(dpkg-query --root="$ma/root" -W -f='${db:Status-Status}' "orvex-user:$arch2")" = installed ] \
    || fail "orvex:$arch does not serve a package of $arch2"
  [ -f "$ma/root/usr/lib/$multiarch2/libOrvex_U.so.$version" ] && [ -f "$ma/root/usr/lib/$multiarch/libOrvex_U.so.$version" ] \
    || fail "the scratch root lacks one architecture's libraries"
fi

# ---- Building against the unpacked root
# The pkg-config files name /usr, as installed: pkg-config leaves the system's folders out of
# the flags it prints.
export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
for pc in orvex orvex-u orvex-packer; do
  grep -qx 'prefix=/usr' "$root/$libdir/pkgconfig/$pc.pc" || fail "$pc.pc: $(grep '^prefix=' "$root/$libdir/pkgconfig/$pc.pc")"
  [ "$(pkg-config --variable=libdir "$pc")" = "/$libdir" ] || fail "$pc.pc: libdir is $(pkg-config --variable=libdir "$pc")"
  [ "$(pkg-config --variable=includedir "$pc")" = /usr/include ] || fail "$pc.pc: includedir is $(pkg-config --variable=includedir "$pc")"
done
flags=$(echo $(pkg-config --cflags --libs orvex-u))
[ "$flags" = -lOrvex_U ] || fail "pkg-config --cflags --libs orvex-u prints '$flags', not -lOrvex_U"
flags=$(echo $(pkg-config --cflags --libs orvex))
[ "$flags" = "-DORVEX_NARROW -lOrvex" ] || fail "pkg-config --cflags --libs orvex prints '$flags'"
# Against the unpacked root, pkg-config puts the root before the folders the files name.
export PKG_CONFIG_SYSROOT_DIR="$root"
export LD_LIBRARY_PATH="$root/$libdir"
# The C example that liborvex-dev ships is the README's.
sed -n '/^### A host in C/,/^```$/p' "$src/README.md" | sed '1,/^```c$/d; /^```$/d' > "$dir/host.c"
grep -q orvex_archive_open "$dir/host.c" || fail "no C example in the README"
example=$root/usr/share/doc/liborvex-dev/examples/host.c
[ -f "$example" ] || fail "liborvex-dev has no examples/host.c"
cmp -s "$example" "$dir/host.c" || fail "liborvex-dev's examples/host.c is not the README's C example"
cc -std=c99 -pedantic -Werror -o "$dir/host" "$example" $(pkg-config --cflags --libs orvex-packer) ||
  fail "the shipped example: build"
[ "$(cd "$dir" && ./host | tail -n 1)" = identical ] || fail "the shipped example: run"

mkdir "$dir/consumer"
cp "$dir/host.c" "$src/tests/example_host.c" "$dir/consumer/"
cat > "$dir/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(Orvex $version EXACT REQUIRED)
add_executable(host example_host.c)
target_link_libraries(host PRIVATE Orvex::Orvex_U)
add_executable(packer_host host.c)
target_link_libraries(packer_host PRIVATE Orvex::Orvex_Packer_U)
CMAKE
cmake -S "$dir/consumer" -B "$dir/consumer/build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null || fail "find_package"
cmake --build "$dir/consumer/build" >/dev/null || fail "find_package build"
for host in host packer_host; do
  [ "$(cd "$dir" && "$dir/consumer/build/$host" | tail -n 1)" = identical ] || fail "find_package host $host: run"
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
  # Its metadata, as Debian's Python packages have it: importlib.metadata and pip see the
  # package, and its RECORD lists exactly the package's files.
  site=$root/usr/lib/python3/dist-packages
  PYTHONPATH=$site PYTHONDONTWRITEBYTECODE=1 python3 - "$version" "$dir/python3-orvex.files" <<'PY' || fail "python3-orvex's metadata"
import importlib.metadata as m, sys
version, listing = sys.argv[1], sys.argv[2]
d = m.distribution("orvex")
assert d.version == version, "importlib.metadata finds version %s, not %s" % (d.version, version)
assert d.read_text("INSTALLER").strip() == "debian", "INSTALLER says %r" % d.read_text("INSTALLER")
assert d.read_text("top_level.txt").split() == ["orvex"], "top_level.txt says %r" % d.read_text("top_level.txt")
prefix = "usr/lib/python3/dist-packages/"
with open(listing) as f:
    packaged = sorted(line.strip()[len(prefix):] for line in f if line.startswith(prefix))
recorded = sorted(str(p) for p in d.files)
assert recorded == packaged, "RECORD lists %s, the package holds %s" % (recorded, packaged)
PY
  if python3 -m pip --version >/dev/null 2>&1; then
    python3 -m pip list --disable-pip-version-check --path "$site" 2>/dev/null | grep -q -E "^orvex +$version\$" \
      || fail "pip list does not show orvex $version"
  else
    echo "skipped pip list: no pip"
  fi
fi

# ---- lintian: no error, and every warning listed in the README
if [ -f "$pkgs/lintian.txt" ]; then
  grep '^E: ' "$pkgs/lintian.txt" && fail "lintian errors"
  for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$pkgs/lintian.txt" | sort -u); do
    grep -q -F "\`$tag\`" "$src/README.md" || fail "lintian warning $tag is not listed in the README"
  done
fi
echo ok
