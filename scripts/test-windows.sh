#!/usr/bin/env bash
# Cross-builds quorvane-mcp.exe and the tests for Windows in build-win/ with mingw-w64, with warnings
# as errors, and runs the whole test suite under Wine in a prefix of the build tree's own.
# Extra arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh windows
build=build-win
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUORVANE_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"

# The same settings as the build's test runner (the toolchain file's emulator): no Mono or Gecko
# is installed into the prefix, and nothing is downloaded.
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init
# Each test program starts and ends its own Wine server: with one kept running for the whole run,
# GoogleTest's listing of a program's tests never ends under Wine 8.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
