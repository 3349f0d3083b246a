# What `cmake --install` puts where. On Linux the Debian package's layout below the prefix: the
# two programs in bin/, the desktop entry and the icons under share/applications/ and
# share/icons/hicolor/, and under share/doc/vantrel/ the documents a player reads and the
# copyright file. On Windows the zip's, one folder: the two programs, README.txt and LICENSES/.
# The programs read nothing of it: they carry their data, so they run from wherever they lie.
if(NOT TARGET vantrel OR NOT TARGET vantrel_tools)
  return()
endif()
set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
get_property(_logo GLOBAL PROPERTY VANTREL_LOGO_DIR)

# The README's parts between the markers <!-- NAME --> and <!-- /NAME -->.
file(READ ${PROJECT_SOURCE_DIR}/README.md _readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
function(vantrel_readme_part name out)
  set(_open "<!-- ${name} -->\n")
  string(FIND "${_readme}" "${_open}" _begin)
  string(FIND "${_readme}" "<!-- /${name} -->" _end)
  if(_begin EQUAL -1 OR _end LESS _begin)
    message(FATAL_ERROR "README.md has no part between <!-- ${name} --> and <!-- /${name} -->")
  endif()
  string(LENGTH "${_open}" _skip)
  math(EXPR _begin "${_begin} + ${_skip}")
  math(EXPR _length "${_end} - ${_begin}")
  string(SUBSTRING "${_readme}" ${_begin} ${_length} _part)
  string(REGEX REPLACE "<!-- /?[a-z]+ -->\n" "" _part "${_part}")
  set(${out} "${_part}" PARENT_SCOPE)
endfunction()

if(WIN32)
  install(TARGETS vantrel vantrel_tools RUNTIME DESTINATION .)
  # The graphics paragraph is the README's, so that both say the same.
  vantrel_readme_part(graphics VANTREL_GRAPHICS)
  string(STRIP "${VANTREL_GRAPHICS}" VANTREL_GRAPHICS)
  # Filled in first, then every line, the paragraph's too, ended with CR LF for Windows.
  configure_file(${_packaging}/windows/README.txt.in ${_out}/README-lf.txt @ONLY)
  configure_file(${_out}/README-lf.txt ${_out}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${_out}/README.txt DESTINATION .)
  install(DIRECTORY ${_packaging}/licenses/ DESTINATION LICENSES)
else()
  install(TARGETS vantrel vantrel_tools RUNTIME DESTINATION bin)
  # The entry `vantrel install-desktop` writes for one user, starting the program on the PATH.
  install(FILES ${_packaging}/linux/vantrel.desktop DESTINATION share/applications)
  foreach(_size 16 32 48 256)
    install(FILES ${_logo}/icon${_size}.png DESTINATION share/icons/hicolor/${_size}x${_size}/apps RENAME vantrel.png)
  endforeach()
  vantrel_readme_part(player _player)
  file(CONFIGURE OUTPUT ${_out}/README.md CONTENT "# vantrel ${PROJECT_VERSION}\n\n${_player}" @ONLY)
  # building.md says where the game looks for its data; settings.md points to it.
  install(FILES ${_out}/README.md ${PROJECT_SOURCE_DIR}/docs/building.md ${PROJECT_SOURCE_DIR}/docs/settings.md
    ${PROJECT_SOURCE_DIR}/docs/marks.md ${PROJECT_SOURCE_DIR}/docs/texture-packs.md
    ${PROJECT_SOURCE_DIR}/docs/localisation.md ${_packaging}/linux/copyright
    DESTINATION share/doc/vantrel)
endif()
