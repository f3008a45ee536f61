#!/bin/sh
# Installs the Debian packages that Orvex needs when any is missing, then configures and builds
# everything into build/ (or $ORVEX_BUILD_DIR) on every processor (or $ORVEX_JOBS). Sourced by
# demo.sh and test.sh.
set -eu

ORVEX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
ORVEX_BUILD_DIR=${ORVEX_BUILD_DIR:-$ORVEX_ROOT/build}
ORVEX_JOBS=${ORVEX_JOBS:-$(nproc)}

# Build tools, the LZMA SDK sources, zlib's CRC-32, GoogleTest, liblzma and xz for the checks
# against an independent LZMA implementation, Google Benchmark for bench/; python3 drives the
# password prompt on a pty and runs the Python package's tests (python3-venv for its pip install
# test, python3-mypy for its mypy --strict check), man-db and groff-base render the manual pages in the tests; Debian's packaging tools,
# file (which CPack uses to find binaries) and lintian make and check the Debian packages;
# strace holds an add and a delete at fixed points in the race test.
packages="g++ cmake make pkg-config lzma-dev zlib1g-dev libgtest-dev liblzma-dev xz-utils libbenchmark-dev
python3 python3-venv python3-mypy man-db groff-base dpkg-dev file lintian strace"

. "$ORVEX_ROOT/scripts/need.sh"

cmake -S "$ORVEX_ROOT" -B "$ORVEX_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ORVEX_BUILD_DIR" -j "$ORVEX_JOBS"
