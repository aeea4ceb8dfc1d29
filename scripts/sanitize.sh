#!/usr/bin/env bash
# Builds with clang's sanitizers and runs the tests under them:
#   asan  the whole suite under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer,
#         in build-asan
#   tsan  the whole suite under ThreadSanitizer, in build-tsan (most tests run threads of their own
#         or talk to a server that does; the rest cost seconds)
#
#   bash scripts/sanitize.sh [asan] [tsan]      (both when none is named)
#
# Every finding stops the test it happens in and fails the script. Child processes the tests start
# (the program itself, the fake browser) are built the same way; a finding there ends the child
# with a failing status or a report on its standard error, which the test sees.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cmake_tree.sh

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan)

bash scripts/setup.sh
bash scripts/setup.sh fuzz  # clang-14 and its sanitizer runtimes

# configure <dir> <sanitizer flags>: the test suite and what it runs, without the benchmarks. The
# main build already holds warnings to errors with GCC; clang's extra ones do not stop these.
configure() {
  configure_tree "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -fno-omit-frame-pointer $2" \
    -DCMAKE_EXE_LINKER_FLAGS="$2" -DQUORVANE_BENCH=OFF -DQUORVANE_WERROR=OFF
}

# run <name> <sanitizer flags> [NAME=value...]: builds the suite in build-<name> and runs it with
# those settings in its environment, timing both.
run() {
  local name=$1 flags=$2 start=$SECONDS
  shift 2
  configure "build-$name" "$flags"
  cmake --build "build-$name" -j"$(nproc)"
  echo "sanitize: $name build took $((SECONDS - start))s" >&2
  start=$SECONDS
  env "$@" ctest --test-dir "build-$name" --output-on-failure --no-tests=error -j"$(nproc)" --timeout 600
  echo "sanitize: $name tests took $((SECONDS - start))s" >&2
}

for stage in "${stages[@]}"; do
  case "$stage" in
  asan)
    run asan "-fsanitize=address,undefined -fno-sanitize-recover=all" \
      ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    ;;
  tsan) run tsan "-fsanitize=thread" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ;;
  *) echo "sanitize: unknown stage $stage" >&2; exit 2 ;;
  esac
done
