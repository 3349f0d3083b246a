# shellcheck shell=bash
# The release builds, sourced by scripts/run (the Linux one) and scripts/package (both).
#
#   release_linux BUILD                      the Linux programs, optimised, without the tests
#   release_windows BUILD DEPS               the Windows programs likewise, with line tables
#                                            (split off into debug files by the package step),
#                                            DEPS being the prefix scripts/windows-deps prints
#
# Both are unity builds, sixteen sources to a unit: a quarter of the processor time of a
# file-by-file build, so a first start on two cores waits minutes, not a quarter hour. ccache,
# where the machine has it, keeps their objects as scripts/test keeps its own (the checkout is
# its base folder and is mapped to "." in file names, so another clone reuses them).
# VANTREL_JOBS: how many compilers run at once (default: every core).
_release_common() {
  local top=$1
  _release_flags=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
  _release_map="-ffile-prefix-map=$top=."
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    _release_flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
}

release_linux() {
  local top build=$1
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  _release_common "$top"
  cmake -S "$top" -B "$build" "${_release_flags[@]}" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
    -DCMAKE_CXX_FLAGS="$_release_map" -DCMAKE_C_FLAGS="$_release_map"
  cmake --build "$build" -j "${VANTREL_JOBS:-$(nproc)}"
}

release_windows() {
  local top build=$1 deps=$2
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  _release_common "$top"
  # The toolchain links every program statically (cmake/mingw-w64.cmake); -g1 gives the crash
  # reports' backtraces their functions and lines.
  cmake -S "$top" -B "$build" "${_release_flags[@]}" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
    "-DCMAKE_EXE_LINKER_FLAGS=-static" -DVANTREL_WINDOWS_DEPS="$deps" \
    -DCMAKE_CXX_FLAGS="-g1 -Wno-maybe-uninitialized $_release_map" -DCMAKE_C_FLAGS="-g1 $_release_map"
  cmake --build "$build" -j "${VANTREL_JOBS:-$(nproc)}"
}
