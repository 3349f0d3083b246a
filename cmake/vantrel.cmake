# Shared compile settings for every target of the project.
#
# The engine and the compositors must reproduce results bit for bit, so floating-point
# contraction is off everywhere and -ffast-math is never used.
add_library(vantrel_options INTERFACE)
target_compile_options(vantrel_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough
  -ffp-contract=off -fno-fast-math)
# ThreadSanitizer cannot be combined with AddressSanitizer; when on, it replaces the other two.
option(VANTREL_TSAN "Build with ThreadSanitizer instead of the address and undefined-behaviour sanitizers" OFF)
# The tests' own code (a target with VANTREL_TEST_CODE set) only drives what it tests: in the
# sanitizer builds (and with VANTREL_TEST_CODE_O0) it is compiled without optimisation, a fifth
# less compile time than -Og, while the libraries keep the build's level.
set(_test_code $<BOOL:$<TARGET_PROPERTY:VANTREL_TEST_CODE>>)
option(VANTREL_TEST_CODE_O0 "Compile the tests' own code without optimisation" OFF)
if(VANTREL_TEST_CODE_O0 OR VANTREL_SANITIZE OR VANTREL_TSAN)
  target_compile_options(vantrel_options INTERFACE $<${_test_code}:-O0>)
endif()
if(WIN32)
  # A unity unit of the tests passes the 32,767 sections of a plain COFF object.
  target_compile_options(vantrel_options INTERFACE -Wa,-mbig-obj)
  # Every thread's stack the size of a Linux main thread's, 8 MiB: the linker's own is 1 MiB (the
  # threads take the program's size too), which the frame loop's start alone comes close to.
  target_link_options(vantrel_options INTERFACE -Wl,--stack,8388608)
endif()
if(VANTREL_TSAN)
  target_compile_options(vantrel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vantrel_options INTERFACE -fsanitize=thread)
elseif(VANTREL_SANITIZE)
  # float-cast-overflow is not part of GCC's undefined set: it enforces that every
  # float-to-integer conversion goes through the saturating helpers. The tests' own code (a
  # target with VANTREL_TEST_CODE set) is compiled without the sanitizers and without line
  # tables: the checks are for the libraries, whose every access stays checked whoever calls
  # them (the allocator of the run-time, linked into every program, still guards each block),
  # and in test code the instrumentation and the line tables cost half of its compile time.
  # A failed expectation names its file and line by itself.
  target_compile_options(vantrel_options INTERFACE
    $<$<NOT:${_test_code}>:-fsanitize=address$<COMMA>undefined$<COMMA>float-cast-overflow>
    $<$<NOT:${_test_code}>:-fno-sanitize-recover=undefined$<COMMA>float-cast-overflow>
    $<${_test_code}:-g0>
    -fno-omit-frame-pointer)
  target_link_options(vantrel_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

# Sources that include the Windows system header compile on their own in a unity build: its
# macros (near, far, min, max, ERROR, ...) would rename what the other sources of the unit say.
function(vantrel_unity_apart)
  foreach(_src IN LISTS ARGN)
    file(STRINGS ${_src} _hit REGEX "^#[ \t]*include[ \t]*<windows\\.h>" LIMIT_COUNT 1)
    if(_hit)
      set_source_files_properties(${_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# The precompiled headers that every target of a kind shares, built once for all of them (the
# targets of a kind compile with the same options, so one header serves them all):
#   library    the libraries' own sources, with the build's optimisation and sanitizers;
#   test_code  code for the tests that is no test program (the testkit, the fuzz driver);
#   tests      the test programs: GoogleTest and the paths they find at run time.
# Nearly every source parses fmt and the same standard headers, which cost more than most
# sources themselves; a header of each kind's own would be compiled again for every target.
function(vantrel_shared_pch target kind)
  set(_pch vantrel_pch_${kind})
  if(NOT TARGET ${_pch})
    set(_anchor ${CMAKE_BINARY_DIR}/${_pch}.cpp)
    file(CONFIGURE OUTPUT ${_anchor} CONTENT "// The unit that builds the ${kind} precompiled header.\n")
    add_library(${_pch} OBJECT ${_anchor})
    set(_headers <fmt/format.h> <string> <string_view> <vector> <span> <expected> <optional>
      <memory> <algorithm> <cstdint>)
    set(_links fmt::fmt vantrel_options)
    if(kind STREQUAL "test_code")
      list(APPEND _headers <filesystem> <map>)
      set_target_properties(${_pch} PROPERTIES VANTREL_TEST_CODE ON)
    elseif(kind STREQUAL "tests")
      # The paths' macros come with it into every test source; the header is written once every
      # program has named its paths.
      cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vantrel_write_test_paths)
      set(_headers ${VANTREL_TEST_PATHS_HEADER} <gtest/gtest.h> <fmt/format.h> <string> <vector>
        <span> <expected> <cstdint>)
      list(APPEND _links GTest::gtest)
      set_target_properties(${_pch} PROPERTIES VANTREL_TEST_CODE ON)
    elseif(NOT kind STREQUAL "library")
      message(FATAL_ERROR "vantrel_shared_pch: no kind ${kind}")
    endif()
    target_link_libraries(${_pch} PRIVATE ${_links})
    target_precompile_headers(${_pch} PRIVATE ${_headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_pch})
endfunction()

# A static library of the project: sources found under src/, public headers under include/.
# TEST_CODE: a library only the tests link (compiled as the tests' own code).
function(vantrel_library name)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "TEST_CODE" "" "")
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${_srcs})
  vantrel_unity_apart(${_srcs})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC vantrel_options)
  if(_arg_TEST_CODE)
    set_target_properties(${name} PROPERTIES VANTREL_TEST_CODE ON)
    vantrel_shared_pch(${name} test_code)
  else()
    vantrel_shared_pch(${name} library)
  endif()
endfunction()

# The macros of every path a test program can name (vantrel_test_path), in one header that the
# tests' shared precompiled header holds; each program's own values are in its paths source, and
# a name the program never set stops it with a message. Written at the end of the configure run,
# once every program has named its paths, and rewritten only when the names change.
set(VANTREL_TEST_PATHS_HEADER ${CMAKE_BINARY_DIR}/vantrel_test_paths.hpp)
function(_vantrel_write_test_paths)
  get_property(_names GLOBAL PROPERTY VANTREL_TEST_PATH_NAMES)
  list(REMOVE_DUPLICATES _names)
  list(SORT _names)
  set(_macros)
  foreach(_name IN LISTS _names)
    string(APPEND _macros "#define ${_name} vantrel_test_path(\"${_name}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${VANTREL_TEST_PATHS_HEADER} CONTENT
"#pragma once
extern \"C\" const char* vantrel_test_path(const char* name);
${_macros}
// The same macros as text: a compiler cache hashes a precompiled header by its preprocessed
// output, which keeps no #define, so a new path has to change that output to be seen.
inline constexpr char vantrel_test_path_macros[] = R\"vtp(${_macros})vtp\";
" @ONLY)
endfunction()

# A path a test program needs at run time (the source folder, a program it runs), seen by its
# sources as the macro `name`. The values live in one generated file per program rather than in
# -D definitions, so every test source compiles alike in any checkout and the compiler cache
# serves a fresh clone in another folder. `value` may hold generator expressions.
function(vantrel_test_path target name value)
  set_property(GLOBAL APPEND PROPERTY VANTREL_TEST_PATH_NAMES ${name})
  set_property(TARGET ${target} APPEND PROPERTY VANTREL_TEST_PATH_VALUES
    "    {\"${name}\", R\"(${value})\"},")
endfunction()

# One test program per library: every tests/*.cpp of the folder, run through CTest as one
# entry.
function(vantrel_tests name)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_paths ${CMAKE_CURRENT_BINARY_DIR}/${name}_paths)
  file(GENERATE OUTPUT ${_paths}.cpp CONTENT
"#include <cstdio>
#include <cstdlib>
#include <cstring>
namespace {
struct Path { const char* name; const char* value; };
const Path kPaths[] = {
$<JOIN:$<TARGET_GENEX_EVAL:${name},$<TARGET_PROPERTY:${name},VANTREL_TEST_PATH_VALUES>>,\n>
    {nullptr, nullptr}};
}
extern \"C\" const char* vantrel_test_path(const char* name) {
    for (const Path* p = kPaths; p->name; ++p)
        if (std::strcmp(p->name, name) == 0) return p->value;
    std::fprintf(stderr, \"this test program has no path %s\\n\", name);
    std::abort();
}
// The sanitizers' options, read by their run-times at start (the environment can still add).
extern \"C\" const char* __asan_default_options() { return \"detect_leaks=1\"; }
extern \"C\" const char* __ubsan_default_options() { return \"print_stacktrace=1\"; }
")
  add_executable(${name} ${_tests} ${_paths}.cpp)
  vantrel_unity_apart(${_tests})
  set_source_files_properties(${_paths}.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  # Every test file parses GoogleTest and fmt: parsed once for all the programs instead.
  vantrel_shared_pch(${name} tests)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main vantrel_options)
  # A unity build compiles a test program as one unit (VANTREL_TEST_UNITY_BATCH: that many
  # sources a unit instead): the test files share most of what they instantiate (GoogleTest's
  # checks, the standard containers, the fixtures), which a unit compiles once. Against units of
  # sixteen, the three largest programs cost two fifths less processor time (and 4 GB of memory
  # for the largest unit); the tests' names are unique across a program's files for it. (The
  # cross build compiles the tests at its -Og: at -O0 a unit holds a section for every function
  # it instantiates, and mingw's assembler slows faster than the unit grows, 24 s for sixteen
  # test files and 66 s for 32, against 1.4 and 2.4 s at -Og.)
  set(_batch 0)
  if(DEFINED VANTREL_TEST_UNITY_BATCH)
    set(_batch ${VANTREL_TEST_UNITY_BATCH})
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${_batch})
  if(WIN32 AND VANTREL_TEST_CODE_O0)
    # Unoptimised, the tests keep an out-of-line copy of C++23's inline type_info comparison,
    # which mingw's static libstdc++ also defines; the two are the same function. The Linux
    # link still refuses any duplicate of the project's own.
    target_link_options(${name} PRIVATE -Wl,--allow-multiple-definition)
  endif()
  set_target_properties(${name} PROPERTIES VANTREL_TEST_CODE ON)
  vantrel_test_path(${name} VANTREL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  # One CTest entry per program, all its cases in one process: a process start costs more than
  # most cases (with the sanitizers, and under the emulator of a cross build, Wine, far more).
  # The cases vantrel_linux_only_tests() names are left out where they cannot run.
  # A program that alone outlasts the rest of its step (VANTREL_TEST_SHARDS_<program>, set for
  # the build that needs it) runs as that many entries instead, <program>.shard<i>, each a share
  # of its cases (GoogleTest's sharding), so that on two cores the other core is not left idle.
  set(_filter "--gtest_filter=-$<JOIN:$<TARGET_PROPERTY:${name},VANTREL_LINUX_ONLY>,:>")
  set(_shards 1)
  if(DEFINED VANTREL_TEST_SHARDS_${name})
    set(_shards ${VANTREL_TEST_SHARDS_${name}})
  endif()
  if(_shards GREATER 1)
    set(_tests)
    math(EXPR _last "${_shards} - 1")
    foreach(_i RANGE ${_last})
      math(EXPR _n "${_i} + 1")
      add_test(NAME ${name}.shard${_n} COMMAND ${name} ${_filter})
      set_tests_properties(${name}.shard${_n} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i}")
      list(APPEND _tests ${name}.shard${_n})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} ${_filter})
    set(_tests ${name})
  endif()
  # A fresh build has no timings for CTest to order by: the long programs start first, so that
  # with few cores the short ones fill in beside them instead of one long program running alone
  # at the end.
  if(DEFINED VANTREL_LONG_TESTS_${name})
    math(EXPR _cost "${VANTREL_LONG_TESTS_${name}} / ${_shards}")
    set_tests_properties(${_tests} PROPERTIES COST ${_cost})
  endif()
endfunction()

# The test programs that run longest, with their seconds in the sanitizer build on two cores.
set(VANTREL_LONG_TESTS_vantrel_game_gpu_tests 176)
set(VANTREL_LONG_TESTS_vantrel_render_gpu_tests 158)
set(VANTREL_LONG_TESTS_vantrel_tools_tests 149)
set(VANTREL_LONG_TESTS_vantrel_render_tests 139)
set(VANTREL_LONG_TESTS_vantrel_game_tests 129)
# Under Wine the tools' tests take as long as all the other Windows tests together: split in two.
if(WIN32)
  set(VANTREL_TEST_SHARDS_vantrel_tools_tests 2)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/spirv_shader.cmake)

# Takes the sources matching `regex` out of `target`: parts a build leaves out (the fuzz build
# takes the game library for its readers alone).
function(vantrel_drop_sources target regex)
  get_target_property(_srcs ${target} SOURCES)
  list(FILTER _srcs EXCLUDE REGEX "${regex}")
  set_target_properties(${target} PROPERTIES SOURCES "${_srcs}")
endfunction()
