#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the whole test suite with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh browser
bash scripts/build.sh -DQUORVANE_WERROR=ON
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300
