#!/bin/sh
# Sets up and builds Orvex, then runs the whole test suite: the tests of the normal build, the
# Debian packages built and checked unpacked (where dpkg-deb is), the same tests built with
# AddressSanitizer, UBSan and LeakSanitizer, the codec's tests, the codec calls' and the handle
# interface's built with ThreadSanitizer, and each fuzz target for a short time on its corpus
# (seeds and past findings). `scripts/test.sh --quick` runs the first part only.
set -eu
quick=0
[ "${1:-}" = "--quick" ] && quick=1
. "$(dirname "$0")/setup.sh"

echo "== the test suite"
(cd "$ORVEX_BUILD_DIR" && ctest -j "$ORVEX_JOBS" --output-on-failure --timeout 900)
[ "$quick" -eq 1 ] && exit 0

if command -v dpkg-deb >/dev/null 2>&1; then
  echo "== the Debian packages"
  ORVEX_JOBS=$ORVEX_JOBS sh "$ORVEX_ROOT/scripts/packages.sh" "$ORVEX_BUILD_DIR/packages"
  sh "$ORVEX_ROOT/tests/package_test.sh" "$ORVEX_BUILD_DIR/packages" "$ORVEX_ROOT" \
    "${ORVEX_DEB_BUILD_DIR:-$ORVEX_ROOT/build-deb}"
fi

echo "== the test suite under AddressSanitizer, UBSan and LeakSanitizer"
asan=${ORVEX_ASAN_BUILD_DIR:-$ORVEX_ROOT/build-asan}
cmake -S "$ORVEX_ROOT" -B "$asan" -DORVEX_SANITIZE=ON -DORVEX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$asan" -j "$ORVEX_JOBS"
(cd "$asan" && UBSAN_OPTIONS=print_stacktrace=1 ctest -j "$ORVEX_JOBS" --output-on-failure --timeout 900)

echo "== under ThreadSanitizer: the codec's tests (the threaded match finder), the codec calls and handles on several threads"
tsan=${ORVEX_TSAN_BUILD_DIR:-$ORVEX_ROOT/build-tsan}
cmake -S "$ORVEX_ROOT" -B "$tsan" -DORVEX_SANITIZE_THREAD=ON -DORVEX_BUILD_BENCH=OFF -DORVEX_BUILD_TOOLS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tsan" -j "$ORVEX_JOBS" --target codec_test match_finder_test handle_api_test codec_calls_Orvex_U_test
for t in codec_test match_finder_test handle_api_test codec_calls_Orvex_U_test; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/$t" --gtest_brief=1
done

echo "== the fuzz targets, ${ORVEX_FUZZ_SECONDS:-30} s each"
"$ORVEX_ROOT/fuzz/run" "${ORVEX_FUZZ_SECONDS:-30}"
