# The Windows programs' icon and version record: the window icons' art (drawn in vantrel/, the
# target vantrel_logo) and the one version of project() in the top CMakeLists.txt, with the
# commit the build is made from.
function(vantrel_program_resources target description)
  get_property(_logo GLOBAL PROPERTY VANTREL_LOGO_DIR)
  get_property(VANTREL_RC_COMMIT GLOBAL PROPERTY VANTREL_GIT_COMMIT)
  set(VANTREL_ICON_FILE ${_logo}/vantrel.ico)
  set(VANTREL_RC_NAME ${target})
  set(VANTREL_RC_DESCRIPTION "${description}")
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
  set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS ${VANTREL_ICON_FILE} SKIP_UNITY_BUILD_INCLUSION ON)
  add_dependencies(${target} vantrel_logo)
endfunction()
