#!/usr/bin/env bash
# Builds the project and runs the bridge benchmark against the demo endpoint on 127.0.0.1, printing its figures.
# Run: bash bench/run.sh [-messages N] [-big N] [-startups N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The benchmark bounds its own measuring; this bounds everything else.
exec timeout --kill-after=10 240 build/bench/quorvane-bench -bridge build/quorvane-mcp "$@"
