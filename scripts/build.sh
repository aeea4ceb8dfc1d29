#!/usr/bin/env bash
# Installs what is missing and builds the Release tree in build/ with warnings as errors
# (executable: build/quorvane-mcp).
#   bash scripts/build.sh [TARGET...]      every target, or the ones named
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cmake_tree.sh
bash scripts/setup.sh
configure_main_tree
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build build -j"$(nproc)" "${targets[@]}"
