#!/usr/bin/env bash
# Cross-builds quorvane-mcp.exe and the tests for Windows in build-win/ with mingw-w64, with warnings
# as errors, and runs the whole test suite under Wine in a prefix of the build tree's own.
# Extra arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cmake_tree.sh
bash scripts/setup.sh windows
build=build-win
configure_tree "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUORVANE_WERROR=ON "$@"
cmake --build "$build" -j"$(nproc)"

# The same settings as the build's test runner (the toolchain file's emulator): no Mono or Gecko
# is installed into the prefix, and nothing is downloaded.
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init
# One Wine session for the whole run. The first program that starts one also starts Wine's own
# background processes, which inherit its standard streams: were those ctest's pipes, ctest would
# wait on them, holding that test (or a listing of tests) open until the session ends. Started
# here, on the null device, they hold nothing.
wineserver --kill 2>/dev/null || true
wineserver --persistent </dev/null >/dev/null 2>&1
trap 'wineserver --kill 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" --timeout 300
