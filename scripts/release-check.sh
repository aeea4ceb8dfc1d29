#!/usr/bin/env bash
# Checks that a release is reproducible: scripts/release.sh, run in this checkout and in a clone of
# the same commit in another folder, must give the same bytes for every file in dist/ and for
# quorvane-mcp.exe. Prints each file's two SHA-256 sums; fails naming the files that differ.
#   bash scripts/release-check.sh
#
# The clone lives in QUORVANE_RELEASE_CHECK_DIR (default: $TMPDIR/quorvane-release-check) and keeps
# its build trees from one check to the next, and both builds go through ccache when it is
# installed, so that a check after a small change compiles little. That stays a fair test as long
# as the clone lies outside ccache's base_dir: the cache then keys each object there by its
# absolute paths, so no object compiled here is reused there, and whatever a change touches is
# compiled again in both folders.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release-check: the clone builds the last commit; commit or stash the changes first" >&2
  exit 2
fi

there=${QUORVANE_RELEASE_CHECK_DIR:-${TMPDIR:-/tmp}/quorvane-release-check}/elsewhere/quorvane-mcp
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  base=$(ccache --get-config base_dir)
  if [ -n "$base" ] && [[ "$there/" == "${base%/}/"* ]]; then
    echo "release-check: $there lies in ccache's base_dir $base, where it would reuse the objects" \
      "compiled here; set QUORVANE_RELEASE_CHECK_DIR elsewhere" >&2
    exit 2
  fi
fi
start=$SECONDS
bash scripts/release.sh >/dev/null
echo "release-check: release here took $((SECONDS - start))s" >&2

start=$SECONDS
[ -d "$there/.git" ] || git clone --quiet --no-checkout --no-hardlinks "$here" "$there"
git -C "$there" fetch --quiet "$here" HEAD
git -C "$there" checkout --quiet --force --detach FETCH_HEAD
git -C "$there" clean --quiet -fdx -e '/build-release*/'
bash "$there/scripts/release.sh" >/dev/null
echo "release-check: release in $there took $((SECONDS - start))s" >&2

# Every file in either dist/, and the executable the zip was packed from.
mapfile -t files < <({ (cd dist && find . -type f -printf 'dist/%P\n') &&
  (cd "$there/dist" && find . -type f -printf 'dist/%P\n'); } | sort -u)
[ ! -f build-release-win/quorvane-mcp.exe ] || files+=(build-release-win/quorvane-mcp.exe)
differ=()
for f in "${files[@]}"; do
  a=$(sha256sum <"$here/$f" 2>/dev/null | cut -d' ' -f1) || a=missing
  b=$(sha256sum <"$there/$f" 2>/dev/null | cut -d' ' -f1) || b=missing
  printf '%s\n  %s  %s\n  %s  %s\n' "$f" "$a" "$here" "$b" "$there"
  [ "$a" = "$b" ] || differ+=("$f")
done
if [ ${#differ[@]} -gt 0 ]; then
  echo "release-check: not reproducible: ${differ[*]}" >&2
  exit 1
fi
echo "release-check: ${#files[@]} files identical in both builds" >&2
