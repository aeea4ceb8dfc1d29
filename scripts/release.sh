#!/usr/bin/env bash
# Builds what a user downloads, into a fresh dist/: the Debian package for Linux and, when the
# Windows cross build is set up, the zip with quorvane-mcp.exe.
#
# The same commit gives the same bytes wherever it is checked out: every time stamp is the last
# commit's (SOURCE_DATE_EPOCH, unless the caller sets one), no build path reaches the artifacts,
# the executable carries no link time, and the archives list their files sorted, owned by root.
# The Linux build takes Debian's hardening flags (dpkg-buildflags with hardening=+all).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cmake_tree.sh
bash scripts/setup.sh
bash scripts/setup.sh release

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "release: not a git checkout; set SOURCE_DATE_EPOCH" >&2; exit 2; }
fi
export SOURCE_DATE_EPOCH
# Archives name their members in one order whatever the locale.
export LC_ALL=C.UTF-8 TZ=UTC
rm -rf dist
mkdir -p dist

# pack_deb DEB: packs the .deb that cpack made again, as Debian's own tools finish a package: the
# executable without the compiler's .comment and .note sections (cpack's strip keeps them), the
# checksums made again, and dpkg-deb's archive: members sorted, owned by root, each with the time
# SOURCE_DATE_EPOCH (not merely none later: a checkout's files have the time it was made).
pack_deb() {
  local deb=$1 root
  root=$(mktemp -d)
  dpkg-deb --raw-extract "$deb" "$root/pkg"
  objcopy --remove-section=.comment --remove-section=.note "$root/pkg/usr/bin/quorvane-mcp"
  (cd "$root/pkg" && find usr -type f | sort | xargs md5sum >DEBIAN/md5sums)
  find "$root/pkg" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$root/pkg" "$deb" >/dev/null
  rm -rf "$root"
}

# pack_zip TREE ZIP: the files under TREE as ZIP, in sorted order, each with the time
# SOURCE_DATE_EPOCH and plain permissions, without the extra fields that would carry the
# builder's user and file times (zip -X).
pack_zip() {
  local tree=$1 zip
  zip=$(realpath "$2")
  find "$tree" -type f -exec chmod 0644 {} + -exec touch --date="@$SOURCE_DATE_EPOCH" {} +
  (cd "$tree" && find . -type f -printf '%P\n' | sort | zip -X -D -q "$zip" -@)
}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Without -g: the package's executable is stripped anyway, and debug information would only carry
# into its build ID how the sources were named, which a compiler cache may rewrite.
export DEB_CXXFLAGS_MAINT_STRIP=-g
configure_tree build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUORVANE_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build build-release -j"$(nproc)"
(cd build-release && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
for deb in dist/*.deb; do pack_deb "$deb"; done

toolchain=cmake/toolchain-mingw64.cmake
if [ -f "$toolchain" ]; then
  bash scripts/setup.sh windows
  configure_tree build-release-win -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DQUORVANE_WERROR=ON -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$PWD=."
  cmake --build build-release-win -j"$(nproc)"
  cmake -DEXE=build-release-win/quorvane-mcp.exe -DOBJDUMP=x86_64-w64-mingw32-objdump \
    -DWINDRES=x86_64-w64-mingw32-windres \
    -DVERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release-win/CMakeCache.txt)" \
    -P cmake/check_windows_exe.cmake
  # cpack lays out the zip's files; the zip itself is packed here, with fixed times.
  (cd build-release-win && cpack -G ZIP -B "$PWD/../dist" >/dev/null)
  for zip in dist/*.zip; do
    stage=$(mktemp -d)
    cmake -E chdir "$stage" cmake -E tar xf "$PWD/$zip"
    rm "$zip"
    pack_zip "$stage" "$zip"
    rm -rf "$stage"
  done
fi
rm -rf dist/_CPack_Packages

# Beside the artifacts: SHA256SUMS, a bill of materials for each, the winget and Scoop manifests for
# the zip; each checked against what its format requires. Then lintian's verdict on the .deb, down
# to its pedantic notes.
windows_settings=()
[ ! -f build-release-win/release_settings.cmake ] ||
  windows_settings=(-DWINDOWS_SETTINGS=build-release-win/release_settings.cmake)
cmake -DDIST=dist -DSETTINGS=build-release/release_settings.cmake "${windows_settings[@]}" \
  -P cmake/release_metadata.cmake
cmake -DDIST=dist -P cmake/check_release_metadata.cmake
lintian --pedantic --display-info --fail-on error,warning,info,pedantic dist/*.deb
find dist -type f | sort
