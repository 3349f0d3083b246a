# GLSL 4.50 shaders compiled by glslc into SPIR-V and built into a target.
#
#   vantrel_shader(<target> <name> <source> [DEFINES <NAME[=value]> ...])
#
# Sources begin with "#version 450"; the stage comes from the extension (.vert, .frag, .comp).
# The module is compiled for Vulkan 1.2 with warnings as errors, checked with spirv-val, and
# embedded like any other file: the target's sources find it as
#     std::span<const std::uint8_t> vantrel::embedded::<name>();
# in "vantrel/embedded/<name>.hpp". Files the shader #includes are tracked through glslc's
# dependency file. DEFINES are passed as -D, so one source gives several variants.
find_program(VANTREL_GLSLC glslc)
find_program(VANTREL_SPIRV_VAL spirv-val)

function(vantrel_shader target name source)
  cmake_parse_arguments(PARSE_ARGV 3 _arg "" "" "DEFINES")
  set(_defines)
  foreach(_d IN LISTS _arg_DEFINES)
    list(APPEND _defines -D${_d})
  endforeach()
  if(NOT VANTREL_GLSLC)
    message(FATAL_ERROR "vantrel_shader: glslc not found (Debian package glslc, see scripts/packages.txt)")
  endif()
  if(NOT VANTREL_SPIRV_VAL)
    message(FATAL_ERROR "vantrel_shader: spirv-val not found (Debian package spirv-tools, see scripts/packages.txt)")
  endif()
  get_filename_component(_src "${source}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  set(_spv ${_dir}/${name}.spv)
  # Written under a temporary name and renamed only once spirv-val has passed it, so a module
  # that fails the check never counts as built.
  add_custom_command(
    OUTPUT ${_spv}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${VANTREL_GLSLC} --target-env=vulkan1.2 -Werror -O ${_defines}
            -MD -MF ${_spv}.d -MT ${_spv} -o ${_spv}.tmp ${_src}
    COMMAND ${VANTREL_SPIRV_VAL} --target-env vulkan1.2 ${_spv}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${_spv}.tmp ${_spv}
    DEPENDS ${_src}
    DEPFILE ${_spv}.d
    COMMENT "glslc ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_spv})
  vantrel_embed_built_file(${target} ${name} ${_spv})
endfunction()
