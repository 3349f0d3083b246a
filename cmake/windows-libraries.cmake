# The outside libraries of the Windows build. No mingw builds of fmt or GoogleTest are
# packaged: fmt is built from the host's fmt headers (its compiled part in one source of ours),
# GoogleTest from Debian's googletest sources. The host headers go on the include path through
# a folder of links holding only fmt, toml++ (used header-only) and the single-file QOI
# reference the tests compare against, so no other host header can leak into the Windows build.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_name fmt qoi.h toml++)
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
