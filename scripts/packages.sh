#!/bin/sh
# Builds the Debian binary packages (liborvex1, liborvex-dev, orvex, and python3-orvex when the
# build installs the Python package) into OUTDIR (default build/packages/, or
# $ORVEX_BUILD_DIR/packages) and checks them with lintian, which must report no errors; its
# report is kept beside them as lintian.txt.
# Usage: scripts/packages.sh [OUTDIR]
#
# The packages are built in a folder of their own, build-deb/ (or $ORVEX_DEB_BUILD_DIR), reused
# from run to run: configured as Debian builds its packages (prefix /usr, the multiarch library
# folder, no RPATH, Debian's hardening flags and build-path mapping, the Python package where
# Debian's python3 reads packages and its metadata naming debian as the installer, pkg-config
# files that name /usr, the documentation (the C example) in liborvex-dev's folder) with the
# libraries, tools and Python package only. CPack makes one package per install component
# (cmake/debian.cmake).
set -eu

ORVEX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
ORVEX_JOBS=${ORVEX_JOBS:-2}
build=${ORVEX_DEB_BUILD_DIR:-$ORVEX_ROOT/build-deb}
out=${1:-${ORVEX_BUILD_DIR:-$ORVEX_ROOT/build}/packages}

# python3: the build installs the Python package only when it finds Python. python3-debian: the
# package test reads the copyright files with its parser of Debian's copyright format.
packages="g++ cmake make lzma-dev zlib1g-dev python3 dpkg-dev file lintian python3-debian"
. "$ORVEX_ROOT/scripts/need.sh"

# dpkg-buildflags maps the folder it is called from to "." in debugging information and in
# __FILE__, so it is called from the root of the tree.
cd "$ORVEX_ROOT"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flag() { dpkg-buildflags --get "$1"; }
cmake -S "$ORVEX_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" -DCMAKE_SKIP_INSTALL_RPATH=ON \
  -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF \
  -DPython3_EXECUTABLE=/usr/bin/python3 -DORVEX_PYTHON_INSTALL_DIR=lib/python3/dist-packages \
  -DORVEX_PYTHON_INSTALLER=debian -DORVEX_PC_RELOCATABLE=OFF -DCMAKE_INSTALL_DOCDIR=share/doc/liborvex-dev \
  -DCMAKE_C_FLAGS="$(flag CPPFLAGS) $(flag CFLAGS)" -DCMAKE_CXX_FLAGS="$(flag CPPFLAGS) $(flag CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flag LDFLAGS)" >/dev/null
cmake --build "$build" -j "$ORVEX_JOBS"

# The changelog is dated by the last commit, so that the same tree gives the same text.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$ORVEX_ROOT" log -1 --format=%ct 2>/dev/null || date +%s)
  export SOURCE_DATE_EPOCH
fi
rm -f "$build"/packages/*.deb
(cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
mkdir -p "$out"
rm -f "$out"/*.deb
cp "$build"/packages/*.deb "$out"/

# Errors fail the build; warnings and the reason each is kept are listed in the README.
lintian --fail-on error --tag-display-limit 0 "$out"/*.deb > "$out/lintian.txt" || {
  cat "$out/lintian.txt" >&2
  echo "packages.sh: lintian reports errors" >&2
  exit 1
}
cat "$out/lintian.txt"
ls "$out"/*.deb
