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
[ -x "$dir/prefix/bin/orvex" ] || fail "orvex not installed"
[ -x "$dir/prefix/bin/orvex-sfx" ] || fail "orvex-sfx not installed beside orvex"
"$dir/prefix/bin/orvex" --help >/dev/null || fail "installed orvex does not run"

export PKG_CONFIG_PATH="$lib/pkgconfig"
cc -std=c11 -o "$dir/host_pc" "$src/tests/example_host.c" $(pkg-config --cflags --libs orvex-packer) \
  || fail "pkg-config build"
LD_LIBRARY_PATH="$lib" "$dir/host_pc" >/dev/null || fail "pkg-config host run"

mkdir "$dir/consumer"
cp "$src/tests/example_host.c" "$dir/consumer/"
cat > "$dir/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(Orvex 1 REQUIRED)
add_executable(host example_host.c)
target_link_libraries(host PRIVATE Orvex::Orvex_U)
CMAKE
cmake -S "$dir/consumer" -B "$dir/consumer/build" -DCMAKE_PREFIX_PATH="$dir/prefix" >/dev/null || fail "find_package"
cmake --build "$dir/consumer/build" >/dev/null || fail "find_package build"
LD_LIBRARY_PATH="$lib" "$dir/consumer/build/host" >/dev/null || fail "find_package host run"
echo ok
