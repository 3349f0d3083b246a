# The Linux build folder whose programs the Windows build's tests run on the Linux side (the
# tools program, and the formats tests that make the ffmpeg files).
if(WIN32)
  set(VANTREL_LINUX_BUILD "" CACHE PATH "A Linux build folder of this project, with its test programs")
endif()

# Test cases that run only in the Linux build: they call Linux programs (python3, ffmpeg,
# genisoimage, …) through a shell, or hook glibc. In the Windows build their CTest entries
# stay listed but are disabled, so the run shows them as "Not Run (Disabled)"; a name that
# no longer exists makes CTest complain. Call after vantrel_tests() for the same program.
#   vantrel_linux_only_tests(<program> <Suite.Case>...)
function(vantrel_linux_only_tests target)
  if(NOT WIN32)
    return()
  endif()
  set(_text "")
  foreach(_case IN LISTS ARGN)
    string(APPEND _text "set_tests_properties([==[${_case}]==] PROPERTIES DISABLED TRUE)\n")
  endforeach()
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_linux_only.cmake)
  file(WRITE ${_file} "${_text}")
  # Read by CTest after the discovered cases (the include files run in order).
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

# Test cases of the Windows build that read files a Linux program made: `setup` is the CTest
# test that makes them on the Linux side into `folder`, which the cases find through the
# environment variable VANTREL_LINUX_FIXTURES. When the setup fails, CTest does not run
# them and counts them as failed.
#   vantrel_tests_on_linux_files(<program> <setup test> <folder> <Suite.Case>...)
function(vantrel_tests_on_linux_files target setup folder)
  if(NOT WIN32)
    return()
  endif()
  set_tests_properties(${setup} PROPERTIES FIXTURES_SETUP ${setup})
  set(_text "")
  foreach(_case IN LISTS ARGN)
    string(APPEND _text "set_tests_properties([==[${_case}]==] PROPERTIES FIXTURES_REQUIRED [==[${setup}]==]"
                        " ENVIRONMENT [==[VANTREL_LINUX_FIXTURES=${folder}]==])\n")
  endforeach()
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${setup}.cmake)
  file(WRITE ${_file} "${_text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()
