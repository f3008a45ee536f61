#!/bin/sh
# Installs the build into a scratch prefix and builds hosts against it the two usual ways:
# pkg-config and CMake's find_package.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
src=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$dir/prefix" >/dev/null
lib=$(ls -d "$dir/prefix"/lib*/ | head -n 1)
for name in Orvex Orvex_U Orvex_Packer_U; do
  [ -f "$lib/lib$name.so.1" ] || fail "lib$name.so.1 not installed"
done
[ -f "$dir/prefix/include/orvex.h" ] || fail "header not installed"
[ -f "$dir/prefix/include/orvex/orvex_archive.h" ] || fail "orvex/orvex_archive.h not installed"
[ -f "$dir/prefix/include/orvex/orvex_codec.h" ] || fail "orvex/orvex_codec.h not installed"
[ -x "$dir/prefix/bin/orvex" ] || fail "orvex not installed"
[ -x "$dir/prefix/libexec/orvex/orvex-sfx" ] || fail "orvex-sfx not installed in libexec/orvex"
[ ! -e "$dir/prefix/bin/orvex-sfx" ] || fail "orvex-sfx installed in bin"
for page in man1/orvex.1 man1/orvex-sfx.1 man3/orvex.3; do
  [ -f "$dir/prefix/share/man/$page" ] || fail "$page not installed"
done
[ -f "$dir/prefix/share/bash-completion/completions/orvex" ] || fail "bash completion not installed"
[ -f "$dir/prefix/share/doc/Orvex/examples/host.c" ] || fail "the C example not installed in share/doc/Orvex/examples"
"$dir/prefix/bin/orvex" --help >/dev/null || fail "installed orvex does not run"
# The installed orvex finds the installed stub, also when the whole prefix has moved.
mv "$dir/prefix" "$dir/moved"
printf 'an entry of a self-extracting archive\n' > "$dir/entry.txt"
"$dir/moved/bin/orvex" sfx "$dir/s.run" "$dir/entry.txt" --names bare -q || fail "installed orvex sfx"
(cd "$dir" && ./s.run -o "$dir/out" -q) && cmp "$dir/entry.txt" "$dir/out/entry.txt" || fail "installed stub run"
mv "$dir/moved" "$dir/prefix"

export PKG_CONFIG_PATH="$lib/pkgconfig"
# The files find the prefix from where they lie, and name its folders without a doubled slash.
for pc in orvex orvex-u orvex-packer; do
  grep -q '^prefix=${pcfiledir}/' "$lib/pkgconfig/$pc.pc" || fail "$pc.pc: $(grep '^prefix=' "$lib/pkgconfig/$pc.pc")"
  case $(pkg-config --variable=libdir "$pc") in *//*) fail "$pc.pc: libdir $(pkg-config --variable=libdir "$pc")" ;; esac
done
cc -std=c11 -o "$dir/host_pc" "$src/tests/example_host.c" $(pkg-config --cflags --libs orvex-packer) \
  || fail "pkg-config build"
LD_LIBRARY_PATH="$lib" "$dir/host_pc" >/dev/null || fail "pkg-config host run"
# A C99 host of the handle interface, found through the same pkg-config file.
cat > "$dir/handle_host.c" <<'C'
#include <orvex/orvex_archive.h>
#include <stdio.h>
int main(void) {
  orvex_archive *a = NULL;
  orvex_result r = orvex_archive_open("no such archive", ORVEX_ARCHIVE_READ, &a);
  printf("%s: %s\n", orvex_result_text(r), orvex_archive_last_error(NULL));
  return r == ORVEX_NOT_FOUND && a == NULL ? 0 : 1;
}
C
cc -std=c99 -pedantic -Werror -o "$dir/handle_host" "$dir/handle_host.c" $(pkg-config --cflags --libs orvex-packer) \
  || fail "pkg-config build of a handle host"
(cd "$dir" && LD_LIBRARY_PATH="$lib" ./handle_host >/dev/null) || fail "pkg-config handle host run"

# A C99 host of the codec calls with libOrvex.so alone, through its own pkg-config file.
cat > "$dir/codec_host.c" <<'C'
#include <orvex/orvex_codec.h>
#include <stdio.h>
#include <string.h>
int main(void) {
  static char text[4096];
  for (size_t i = 0; i < sizeof text; ++i) text[i] = "codec calls "[i % 12];
  orvex_options o;
  orvex_options_init(&o);
  o.level = 9;
  o.dict_size = 65536;
  void *packed = NULL, *restored = NULL;
  size_t packed_size = 0, restored_size = 0;
  orvex_result r = orvex_compress(text, sizeof text, &o, "secret", &packed, &packed_size);
  if (r == ORVEX_OK) r = orvex_uncompress(packed, packed_size, "secret", &restored, &restored_size);
  int same = r == ORVEX_OK && restored_size == sizeof text && memcmp(restored, text, sizeof text) == 0;
  printf("%s: %zu bytes packed into %zu\n", orvex_result_text(r), sizeof text, packed_size);
  orvex_free(packed);
  orvex_free(restored);
  o.lc = 9;
  return same && orvex_options_invalid(&o) != NULL ? 0 : 1;
}
C
cc -std=c99 -pedantic -Werror -o "$dir/codec_host" "$dir/codec_host.c" $(pkg-config --cflags --libs orvex) \
  || fail "pkg-config build of a codec host of libOrvex"
LD_LIBRARY_PATH="$lib" "$dir/codec_host" >/dev/null || fail "pkg-config codec host run"
readelf -d "$dir/codec_host" | grep NEEDED | grep -q 'libOrvex_' && fail "the codec host needs more than libOrvex.so"

mkdir "$dir/consumer"
cp "$src/tests/example_host.c" "$dir/handle_host.c" "$dir/codec_host.c" "$dir/consumer/"
cat > "$dir/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(Orvex 1 REQUIRED)
add_executable(host example_host.c)
target_link_libraries(host PRIVATE Orvex::Orvex_U)
add_executable(handle_host handle_host.c)
set_target_properties(handle_host PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_link_libraries(handle_host PRIVATE Orvex::Orvex_Packer_U)
add_executable(codec_host codec_host.c)
set_target_properties(codec_host PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_link_libraries(codec_host PRIVATE Orvex::Orvex)
CMAKE
cmake -S "$dir/consumer" -B "$dir/consumer/build" -DCMAKE_PREFIX_PATH="$dir/prefix" >/dev/null || fail "find_package"
cmake --build "$dir/consumer/build" >/dev/null || fail "find_package build"
LD_LIBRARY_PATH="$lib" "$dir/consumer/build/host" >/dev/null || fail "find_package host run"
(cd "$dir" && LD_LIBRARY_PATH="$lib" "$dir/consumer/build/handle_host" >/dev/null) || fail "find_package handle host run"
LD_LIBRARY_PATH="$lib" "$dir/consumer/build/codec_host" >/dev/null || fail "find_package codec host run"
# The Python package, when Python was found: the system's interpreter imports it from the folder
# it was installed to and finds the library through the loader.
package=$(find "$dir/prefix" -path '*/orvex/__init__.py' | head -n 1)
if [ -n "$package" ]; then
  site=$(dirname "$(dirname "$package")")
  (cd "$dir" && PYTHONPATH="$site" LD_LIBRARY_PATH="$lib" ORVEX_LIBRARY= python3 -c \
    'import orvex; assert orvex.decompress(orvex.compress(b"x" * 100)) == b"x" * 100') \
    || fail "the installed Python package does not work"
  # Its metadata beside it, naming CMake as its installer.
  (cd "$dir" && PYTHONPATH="$site" python3 -c 'import importlib.metadata as m, orvex
d = m.distribution("orvex")
assert d.version == orvex.__version__, d.version
assert d.read_text("INSTALLER") == "cmake\n", d.read_text("INSTALLER")') \
    || fail "importlib.metadata does not see the installed Python package"
fi
echo ok
