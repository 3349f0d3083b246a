# Builds the built-in catalogues "en" and "ja" into a target.
#
# Each is `dir`/<code>.toml, unless `replacement` names a folder that holds a file of that name:
# then that file is built in instead. The embedded bytes are reached as
# vantrel::embedded::catalogue_en() and catalogue_ja().
function(vantrel_embed_catalogues target dir replacement)
  if(replacement)
    # Re-run the configuration when a replacement appears or disappears.
    file(GLOB _present CONFIGURE_DEPENDS ${replacement}/*.toml)
  endif()
  foreach(code en ja)
    set(_catalogue ${dir}/${code}.toml)
    if(replacement AND EXISTS ${replacement}/${code}.toml)
      set(_catalogue ${replacement}/${code}.toml)
    endif()
    vantrel_embed_file(${target} catalogue_${code} ${_catalogue})
  endforeach()
endfunction()
