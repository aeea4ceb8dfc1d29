#!/usr/bin/env bash
# Builds the project and runs the bridge and token-source benchmarks against the demo endpoint on 127.0.0.1, printing their figures:
# first with every process on one CPU (steady figures of what the programs cost), then placed by the system;
# last the JSON validity test alone on 8 MiB lines.
# Run: bash bench/run.sh [-messages N] [-big N] [-startups N] [-system-trust DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# Each run bounds its own measuring to a minute; this bounds everything else.
bench=(build/bench/quorvane-bench -bridge build/quorvane-mcp -relay build/bench/quorvane-minimal-relay)
timeout --kill-after=10 90 "${bench[@]}" "$@"
echo
timeout --kill-after=10 90 "${bench[@]}" -spread "$@"
echo
timeout --kill-after=10 90 build/bench/quorvane-valid-bench
