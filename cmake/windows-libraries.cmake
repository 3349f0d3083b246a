# The outside libraries of the Windows build. No mingw builds of fmt or GoogleTest are
# packaged: fmt is built from the host's fmt headers (its compiled part in one source of ours),
# GoogleTest from Debian's googletest sources. The host headers go on the include path through
# a folder of links holding only fmt, toml++ (used header-only), the single-file QOI
# reference the tests compare against and the Vulkan headers, so no other host header can leak into the Windows build.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_name fmt qoi.h toml++ vulkan vk_video)
  if(NOT EXISTS ${_host_headers}/${_name})
    file(CREATE_LINK /usr/include/${_name} ${_host_headers}/${_name} SYMBOLIC)
  endif()
endforeach()
add_library(vantrel_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt-compiled.cpp)
target_include_directories(vantrel_fmt SYSTEM PUBLIC ${_host_headers})
add_library(fmt::fmt ALIAS vantrel_fmt)

if(VANTREL_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its CMakeLists.txt names the targets GTest::gtest and GTest::gtest_main itself.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# SDL2, FreeType and libpng, cross-built from Debian's sources of the Linux packages' versions
# by scripts/windows-deps into static libraries under one prefix. Found in it alone: the
# prefix joins the sysroot as a search root.
set(VANTREL_WINDOWS_DEPS "" CACHE PATH
  "Prefix of the cross-built SDL2, FreeType and libpng (what scripts/windows-deps prints)")
if(NOT VANTREL_WINDOWS_DEPS OR NOT EXISTS "${VANTREL_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "The Windows build needs SDL2, FreeType and libpng built for it: run "
    "scripts/windows-deps and pass the prefix it prints as -DVANTREL_WINDOWS_DEPS=<prefix> "
    "(scripts/test-windows does both)")
endif()
list(PREPEND CMAKE_FIND_ROOT_PATH "${VANTREL_WINDOWS_DEPS}")
list(PREPEND CMAKE_PREFIX_PATH "${VANTREL_WINDOWS_DEPS}")
find_package(ZLIB REQUIRED GLOBAL)
find_package(PNG REQUIRED GLOBAL)
find_package(Freetype REQUIRED GLOBAL)
# The static library takes its compressed tables' zlib from the sysroot.
set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
find_package(SDL2 REQUIRED CONFIG GLOBAL)
# The static library under the name the Linux build links.
if(NOT TARGET SDL2::SDL2)
  add_library(SDL2::SDL2 ALIAS SDL2::SDL2-static)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/vulkan-import.cmake)
