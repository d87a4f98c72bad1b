# kestova_embed_web_assets(<target> <folder> <function> [DEPENDS <file>...])
#
# Compiles the files of <folder> into <target> as the asset table returned by
# `kestova::<function>()` (shell/assets.h), regenerated when a DEPENDS file changes. The tool
# rewrites its outputs only when their content changes, and the stamp lets Ninja skip the
# compile steps when nothing did.
function(kestova_embed_web_assets target folder function)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(stem ${CMAKE_CURRENT_BINARY_DIR}/${function})
  add_custom_command(
    OUTPUT ${stem}.stamp
    BYPRODUCTS ${stem}.cc ${stem}.S ${stem}.bin
    COMMAND kestova_embed_web_assets ${folder} ${stem} ${function}
    COMMAND ${CMAKE_COMMAND} -E touch ${stem}.stamp
    DEPENDS kestova_embed_web_assets ${ARG_DEPENDS}
    COMMENT "Embedding the files of ${folder}"
    VERBATIM)
  add_custom_target(${function}_generate DEPENDS ${stem}.stamp)
  add_dependencies(${target} ${function}_generate)
  # .incbin is invisible to the assembler's dependency scan.
  set_source_files_properties(${stem}.S PROPERTIES OBJECT_DEPENDS ${stem}.bin GENERATED TRUE)
  set_source_files_properties(${stem}.cc PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${stem}.cc ${stem}.S)
endfunction()
