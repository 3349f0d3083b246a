# The fuzz targets of targets.cmake as the sources of one program: each targets/<name>.cpp with
# its entry renamed vantrel_fuzz_<name>, and a table of (name, entry) for the program's own
# entry to choose from. Sets, in the caller's scope, VANTREL_FUZZ_NAMES, VANTREL_FUZZ_LIBRARIES
# (what the targets say they read through), VANTREL_FUZZ_SOURCES, and the @_entries@ and
# @_table@ texts that `template` (configured to `output`) takes.
set(VANTREL_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
function(vantrel_fuzz_target name)
  set_property(GLOBAL APPEND PROPERTY VANTREL_FUZZ_NAMES ${name})
  set_property(GLOBAL APPEND PROPERTY VANTREL_FUZZ_LIBRARIES ${ARGN})
endfunction()

macro(vantrel_fuzz_entries template output)
  include(${VANTREL_FUZZ_DIR}/targets.cmake)
  get_property(VANTREL_FUZZ_NAMES GLOBAL PROPERTY VANTREL_FUZZ_NAMES)
  get_property(VANTREL_FUZZ_LIBRARIES GLOBAL PROPERTY VANTREL_FUZZ_LIBRARIES)
  list(REMOVE_DUPLICATES VANTREL_FUZZ_LIBRARIES)
  set(VANTREL_FUZZ_SOURCES)
  set(_entries)
  set(_table)
  foreach(_name IN LISTS VANTREL_FUZZ_NAMES)
    set(_src ${VANTREL_FUZZ_DIR}/targets/${_name}.cpp)
    list(APPEND VANTREL_FUZZ_SOURCES ${_src})
    set_source_files_properties(${_src} PROPERTIES
      COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=vantrel_fuzz_${_name})
    string(APPEND _entries "extern \"C\" int vantrel_fuzz_${_name}(const std::uint8_t*, std::size_t);\n")
    string(APPEND _table "    {\"${_name}\", vantrel_fuzz_${_name}},\n")
  endforeach()
  configure_file(${template} ${output} @ONLY)
endmacro()
