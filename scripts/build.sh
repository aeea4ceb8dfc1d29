#!/usr/bin/env bash
# Configures and builds the Release tree in build/ (executable: build/quorvane-mcp).
# Extra arguments go to the configure step, after the defaults: bash scripts/build.sh -DQUORVANE_WERROR=ON
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVANE_WERROR=OFF "$@" >/dev/null
cmake --build build -j"$(nproc)"
