# Checks that the back end's folders depend only downward (src/README.md): every #include "x/..."
# of a file in src/<folder>/ and every link of kestova_<folder> must name a folder of a lower
# layer, or the folder itself. Run as a test:
#   cmake -DSRC=<src dir> -DLINKS=<folder>=<dep>,<dep>|... -P check_layers.cmake
# Prints every offending edge and fails when there is one.

# Lowest first; folders on one line share a layer and may not depend on each other.
set(layers
  "base"
  "platform container"
  "library"
  "sync appcore"
  "provider"
  "download"
  "workspaces"
  "commands"
  "shell"
  "app")

set(rank 0)
foreach(layer IN LISTS layers)
  string(REPLACE " " ";" folders "${layer}")
  foreach(folder IN LISTS folders)
    set(rank_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(faults "")

# True (in `out`) when `from` may depend on `to`.
function(allowed from to out)
  if(from STREQUAL to OR NOT DEFINED rank_${to})
    set(${out} TRUE PARENT_SCOPE)  # its own folder, or nothing of ours (a system header)
  elseif(NOT DEFINED rank_${from})
    set(${out} FALSE PARENT_SCOPE)  # a folder missing from the map: add it there first
  elseif(rank_${to} LESS rank_${from})
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cc ${SRC}/*.c)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" from "${source}")
  file(STRINGS ${SRC}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]+)/.*" "\\1" to "${line}")
    allowed(${from} ${to} ok)
    if(NOT ok)
      string(STRIP "${line}" line)
      list(APPEND faults "src/${source}: ${line} (${from} may not depend on ${to})")
    endif()
  endforeach()
endforeach()

string(REPLACE "|" ";" targets "${LINKS}")
foreach(entry IN LISTS targets)
  string(REGEX REPLACE "=.*" "" from "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" deps "${entry}")
  string(REPLACE "," ";" deps "${deps}")
  foreach(to IN LISTS deps)
    allowed(${from} ${to} ok)
    if(NOT ok)
      list(APPEND faults "kestova_${from} links kestova_${to} (${from} may not depend on ${to})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Dependencies against the layers of src/README.md:\n  ${text}")
endif()
message(STATUS "Every folder of ${SRC} depends only downward.")
