#!/usr/bin/env bash
# Builds what a user downloads, into dist/: the Debian package for Linux and, when the Windows
# cross build is set up, the zip with quorvane-mcp.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cmake_tree.sh
bash scripts/setup.sh
mkdir -p dist

configure_tree build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUORVANE_WERROR=ON
cmake --build build-release -j"$(nproc)"
(cd build-release && cpack -G DEB -B "$PWD/../dist" >/dev/null)

toolchain=cmake/toolchain-mingw64.cmake
if [ -f "$toolchain" ]; then
  bash scripts/setup.sh windows
  configure_tree build-release-win -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DQUORVANE_WERROR=ON
  cmake --build build-release-win -j"$(nproc)"
  (cd build-release-win && cpack -G ZIP -B "$PWD/../dist" >/dev/null)
fi
rm -rf dist/_CPack_Packages
ls -l dist
