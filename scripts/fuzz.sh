#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for a given number of seconds from its seed corpus in fuzz/corpus/<target>.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#   bash scripts/fuzz.sh --total SECONDS [TARGET...]
#
# SECONDS defaults to 60 per target; with --total, SECONDS is shared evenly among the targets that
# run (at least one second each), so that adding a target does not lengthen the run. Without
# targets every one runs. New inputs the fuzzer finds
# go to build-fuzz/corpus/<target>, never into the checked-in seeds; a crash leaves its input in
# build-fuzz/crashes and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cmake_tree.sh
total=
if [ "${1:-}" = --total ]; then
  total=${2:?--total needs a number of seconds}
  shift 2
else
  seconds=${1:-60}
  shift || true
fi

bash scripts/setup.sh
bash scripts/setup.sh fuzz

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -g -O1"
configure_tree build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DBUILD_TESTING=OFF -DQUORVANE_FUZZ=ON -DQUORVANE_WERROR=ON
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cc; do
    t=$(basename "$f" .cc)
    targets+=("${t%_fuzz}")
  done
fi
if [ -n "$total" ]; then
  seconds=$((total / ${#targets[@]}))
  [ "$seconds" -ge 1 ] || seconds=1
fi
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

mkdir -p build-fuzz/crashes
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  echo "fuzz: $t for ${seconds}s" >&2
  build-fuzz/fuzz/${t}_fuzz "$corpus" "fuzz/corpus/$t" -max_total_time="$seconds" \
    -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/crashes/"$t"- 2>build-fuzz/"$t".log ||
    { tail -n 60 build-fuzz/"$t".log >&2; echo "fuzz: $t failed" >&2; exit 1; }
  grep -E '^stat::(number_of_executed_units|new_units_added)|cov: ' build-fuzz/"$t".log |
    tail -n 3 | sed "s/^/  $t: /" >&2
done
