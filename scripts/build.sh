#!/usr/bin/env bash
# Configures and builds the Release tree in build/ (executable: build/quorvane-mcp).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
