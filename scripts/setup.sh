#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks to build and test.
#   bash scripts/setup.sh          what the build and the test suite need
#   bash scripts/setup.sh demo     what the demo needs: the build without GoogleTest
#   bash scripts/setup.sh browser  Debian's chromium, the real browser of the sign-in test
#   bash scripts/setup.sh format   Debian's clang-format 14, which checks the layout of the sources
#   bash scripts/setup.sh fuzz     clang with libFuzzer and the sanitizer runtimes
#   bash scripts/setup.sh windows  the mingw-w64 cross compiler, zlib and GoogleTest's sources for
#                                  it, and Wine to run what it builds
#   bash scripts/setup.sh release  what scripts/release.sh packs and checks with besides the build:
#                                  Debian's build flags and package tools, lintian, zip
set -euo pipefail

group=${1:-build}
build_packages=(
  cmake ninja-build g++ pkgconf
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev
)
case "$group" in
demo) packages=("${build_packages[@]}") ;;
build) packages=("${build_packages[@]}" libgtest-dev libgmock-dev) ;;
browser) packages=(chromium) ;;
format) packages=(clang-format-14) ;;
fuzz) packages=(clang-14 libclang-rt-14-dev ninja-build) ;;
release) packages=(dpkg-dev lintian zip) ;;
windows) packages=(cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
                   libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev wine wine64) ;;
*) echo "setup: unknown group $group" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
