# kestova_embed_files(<target> <function> <manifest> <base-dir>)
#
# Compiles the files listed in <manifest> (one path relative to <base-dir> per line, in the
# order the program needs them) into <target>, and defines
#   std::span<const kestova::EmbeddedFile> <function>();
# returning them in manifest order. The bytes are pulled in by the assembler (.incbin), so a
# file of any content and size costs nothing at configure time; editing a file recompiles the
# table, editing the manifest reconfigures.
function(kestova_embed_files target function manifest base_dir)
  file(STRINGS ${manifest} entries ENCODING UTF-8)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function}.embedded.cc)
  set(asm "")
  set(decls "")
  set(rows "")
  set(deps "")
  set(index 0)
  foreach(entry IN LISTS entries)
    if(entry STREQUAL "")
      continue()
    endif()
    set(file ${base_dir}/${entry})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${manifest} names ${entry}, which does not exist")
    endif()
    list(APPEND deps ${file})
    set(sym "kestova_embed_${function}_${index}")
    string(REPLACE "\\" "\\\\\\\\" asm_path "${file}")
    string(REPLACE "\"" "\\\\\\\"" asm_path "${asm_path}")
    string(APPEND asm "  \".balign 16\\n${sym}:\\n.incbin \\\"${asm_path}\\\"\\n${sym}_end:\\n\"\n")
    string(APPEND decls "extern \"C\" const char ${sym}[], ${sym}_end[];\n")
    string(REPLACE "\\" "\\\\" c_entry "${entry}")
    string(REPLACE "\"" "\\\"" c_entry "${c_entry}")
    string(APPEND rows "      {\"${c_entry}\", {${sym}, static_cast<size_t>(${sym}_end - ${sym})}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated from ${manifest}; do not edit.
#include <span>

#include \"base/embedded.h\"

asm(\".section .rodata\\n\"
${asm}  \".previous\\n\");

${decls}
namespace kestova {

std::span<const EmbeddedFile> ${function}() {
  static const EmbeddedFile files[] = {
${rows}  };
  return files;
}

}  // namespace kestova
" @ONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${deps}")
  target_sources(${target} PRIVATE ${out})
endfunction()
