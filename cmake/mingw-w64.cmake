# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model), tests run
# under Wine. Used by scripts/test-windows:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Archives and programs are made by LLVM's tools where the machine has them: GNU ar takes
# seconds to index each archive of big objects, and GNU ld tens of seconds to link each test
# program, where llvm-ar and lld take a fraction of one. The compiler itself ignores
# -fuse-ld=lld, so a link launcher runs lld with the command the compiler would give GNU ld.
find_program(VANTREL_MINGW_AR NAMES llvm-ar-16 llvm-ar)
find_program(VANTREL_MINGW_RANLIB NAMES llvm-ranlib-16 llvm-ranlib)
if(VANTREL_MINGW_AR AND VANTREL_MINGW_RANLIB)
  set(CMAKE_AR ${VANTREL_MINGW_AR} CACHE FILEPATH "Archiver" FORCE)
  set(CMAKE_RANLIB ${VANTREL_MINGW_RANLIB} CACHE FILEPATH "Archive indexer" FORCE)
endif()
find_program(VANTREL_MINGW_LLD NAMES ld.lld)
find_program(VANTREL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(VANTREL_MINGW_LLD AND VANTREL_PYTHON)
  set(CMAKE_C_LINKER_LAUNCHER ${VANTREL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/mingw-lld-link.py ${VANTREL_MINGW_LLD})
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_C_LINKER_LAUNCHER})
endif()

# Only the mingw sysroot is searched for libraries and headers (zlib); never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe per program: no libstdc++, libgcc, winpthread or zlib DLLs to ship
# or to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs (and their case discovery) run through Wine, quietly and without the
# Mono and Gecko installers. The prefix lives in the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=" ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
