#!/usr/bin/env bash
# Sets up, builds and runs every test. Then the engine's tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer (KORVELLA_SANITIZE=0 skips that pass;
# KORVELLA_TSAN=1 adds a ThreadSanitizer pass of the reader's worker tests).
source "$(dirname "$0")/common.sh"
ensure_packages
ensure_npm

configure_and_build "$ROOT/build"
(cd "$ROOT/build" && ctest --output-on-failure --timeout 900 -j "$(nproc)")

if [ "${KORVELLA_SANITIZE:-1}" != "0" ]; then
  configure_and_build "$ROOT/build-asan" -DKORVELLA_SANITIZE=ON -DKORVELLA_GUI=OFF -DKORVELLA_BENCH=OFF
  (cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure --timeout 900 -j "$(nproc)")
fi
if [ "${KORVELLA_TSAN:-0}" = "1" ]; then
  configure_and_build "$ROOT/build-tsan" -DKORVELLA_TSAN=ON -DKORVELLA_BENCH=OFF
  (cd "$ROOT/build-tsan" && ctest --output-on-failure --timeout 900 -L tsan)
fi
