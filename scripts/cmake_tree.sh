# Sourced by the build scripts: configuring a build folder the one way they all do.

# configure_tree DIR [cmake arguments...]: configures DIR from this source tree with the Ninja
# generator, quietly. CMake cannot change the generator of a configured folder, so one that another
# generator made (make's, from an earlier checkout) starts afresh; only a Wine prefix in it stays.
configure_tree() {
  local dir=$1
  shift
  local cache=$dir/CMakeCache.txt
  if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    echo "build: $dir was configured with another generator; configuring it afresh" >&2
    find "$dir" -mindepth 1 -maxdepth 1 ! -name wineprefix -exec rm -rf {} +
  fi
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

# configure_main_tree [cmake arguments...]: build/, as both README commands and the benchmarks use
# it: a Release build with warnings as errors. The demo and the tests configure it alike, so each
# builds only what the other has not.
configure_main_tree() {
  configure_tree build -DCMAKE_BUILD_TYPE=Release -DQUORVANE_WERROR=ON "$@"
}
