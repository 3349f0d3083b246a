# The Linux build folder whose programs the Windows build's tests run on the Linux side (the
# tools program, and the formats tests that make the ffmpeg files).
if(WIN32)
  set(VANTREL_LINUX_BUILD "" CACHE PATH "A Linux build folder of this project, with its test programs")
endif()

# Test cases that run only in the Linux build: they call Linux programs (python3, ffmpeg,
# genisoimage, …) through a shell, or hook glibc. The Windows build runs its test programs
# without them (the program's --gtest_filter leaves them out).
#   vantrel_linux_only_tests(<program> <Suite.Case>...)
function(vantrel_linux_only_tests target)
  if(WIN32)
    set_property(TARGET ${target} APPEND PROPERTY VANTREL_LINUX_ONLY ${ARGN})
  endif()
endfunction()

# Test cases of the Windows build that read files a Linux program made: `setup` is the CTest
# test that makes them on the Linux side into `folder`, which the cases find through the
# environment variable VANTREL_LINUX_FIXTURES (testkit::linux_made_file). Their program runs
# after the setup, with that variable; when the setup fails, CTest does not run the program and
# counts it as failed. A setup test may serve programs of other folders: call this in its own
# folder first.
#   vantrel_tests_on_linux_files(<program> <setup test> <folder> <Suite.Case>...)
function(vantrel_tests_on_linux_files target setup folder)
  if(NOT WIN32)
    return()
  endif()
  get_property(_here DIRECTORY PROPERTY TESTS)
  if(setup IN_LIST _here)
    set_tests_properties(${setup} PROPERTIES FIXTURES_SETUP ${setup})
  endif()
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED ${setup}
    ENVIRONMENT "VANTREL_LINUX_FIXTURES=${folder}")
endfunction()
