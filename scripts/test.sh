#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the whole test suite with ctest.
# It builds in the tree that scripts/demo.sh builds in, with the same settings, so after the demo
# only the tests are left to compile.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh browser
bash scripts/build.sh
ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)" --timeout 300
