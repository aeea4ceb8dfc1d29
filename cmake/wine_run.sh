#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: the toolchain file's emulator, through which
# ctest starts every test. Its arguments are the command, wine first.
#
# Now and then, on a loaded machine, wine fails to start a program: it exits at once with an error
# before the program has printed a byte (every test program prints a line as it starts). Such a
# start is tried again, at most twice more, and says so on standard error; a program that printed
# anything keeps its result, so a test that fails or crashes still fails. Both streams pass through
# as the program writes them.
set -uo pipefail
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
attempts=3
for ((attempt = 1; ; attempt++)); do
  # Standard output through one tee and standard error through another, each into a file of its own.
  { { "$@" | tee "$out"; exit "${PIPESTATUS[0]}"; } 2>&1 1>&3 | tee "$err" >&2; rc=${PIPESTATUS[0]}; } 3>&1
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq "$attempts" ]; then
    exit "$rc"
  fi
  echo "wine_run: $1 exited with $rc before the program printed anything; starting it again" \
    "(attempt $((attempt + 1)) of $attempts)" >&2
done
