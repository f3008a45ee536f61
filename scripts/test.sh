#!/bin/sh
# Sets up and builds Orvex, then runs the whole test suite.
set -eu
. "$(dirname "$0")/setup.sh"
cd "$ORVEX_BUILD_DIR"
ctest -j "$ORVEX_JOBS" --output-on-failure
