# Builds the release manifests into a target as byte arrays.
#
# `dir` holds pc.toml and dreamcast.toml as the tools' `manifest` command printed them (with
# any hand-written additions). A file that is missing gives an empty built-in manifest, and
# a build without both cannot verify a real copy of the game. The generated source defines
# builtin_pc_manifest() and builtin_dreamcast_manifest().
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed_texts.cmake)
function(vantrel_embed_manifests target dir)
  vantrel_embed_texts(${target} builtin_manifests
    HEADER vantrel/import/manifest.hpp NAMESPACE vantrel
    TEXTS builtin_pc_manifest ${dir}/pc.toml builtin_dreamcast_manifest ${dir}/dreamcast.toml)
endfunction()
