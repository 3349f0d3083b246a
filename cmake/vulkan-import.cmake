# The Vulkan loader of the Windows build. No mingw import library of vulkan-1.dll is packaged,
# so one is made from the host's Vulkan header (libvulkan-dev, the version the Linux build
# compiles against), and the programs import the loader on demand (lld's delay-load, whose
# table of bound functions is writable, unlike that of dlltool's delay-load archives): a
# program starts without the loader, opens it when a GPU context is first asked for (src/gpu's
# bring-up checks that it loads and reports "no graphics backend" where it does not), and each
# function is bound on its first call.
# The library is LLVM's dlltool's: lld's --delayload turns only the short import members of
# that form into delay imports. GNU dlltool's members carry their import tables ready made,
# which lld links as ordinary imports without a word, and the programs would not start
# without the loader (vantrel/tests/windows_imports.py checks the programs' tables).
find_program(VANTREL_LLVM_DLLTOOL NAMES llvm-dlltool-16 llvm-dlltool REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_vk_header /usr/include/vulkan/vulkan_core.h)
set(_vk_dir ${CMAKE_BINARY_DIR}/vulkan-loader)
add_custom_command(
  OUTPUT ${_vk_dir}/libvulkan-1.a
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_vk_dir}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/vulkan_def.py ${_vk_header} ${_vk_dir}/vulkan-1.def
  COMMAND ${VANTREL_LLVM_DLLTOOL} -m i386:x86-64 -d ${_vk_dir}/vulkan-1.def -D vulkan-1.dll
          -l ${_vk_dir}/libvulkan-1.a.tmp
  COMMAND ${CMAKE_COMMAND} -E rename ${_vk_dir}/libvulkan-1.a.tmp ${_vk_dir}/libvulkan-1.a
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vulkan_def.py ${CMAKE_CURRENT_LIST_FILE} ${_vk_header}
  COMMENT "making the import library of vulkan-1.dll"
  VERBATIM)
add_custom_target(vantrel_vulkan_import DEPENDS ${_vk_dir}/libvulkan-1.a)
# The headers come from the host's folder of links (windows-libraries.cmake).
add_library(vantrel_vulkan INTERFACE)
target_link_libraries(vantrel_vulkan INTERFACE ${_vk_dir}/libvulkan-1.a)
if(NOT VANTREL_MINGW_LLD)
  message(FATAL_ERROR "The Windows build links with lld (Debian package lld), whose delay-load imports the Vulkan loader")
endif()
target_link_options(vantrel_vulkan INTERFACE -Wl,--delayload=vulkan-1.dll)
target_include_directories(vantrel_vulkan SYSTEM INTERFACE ${_host_headers})
add_dependencies(vantrel_vulkan vantrel_vulkan_import)
add_library(Vulkan::Vulkan ALIAS vantrel_vulkan)
