# Removes what `make install` installed: cmake -DPREFIX=<prefix> [-DDESTDIR=<dir>] -P this file.
# Files that are not there are passed over; the folders stay, since the desktop's own share them.
include(${CMAKE_CURRENT_LIST_DIR}/Desktop.cmake)
if(NOT DEFINED PREFIX OR PREFIX STREQUAL "")
  message(FATAL_ERROR "Uninstall.cmake needs -DPREFIX=<prefix>")
endif()
kestova_desktop_files(files)
foreach(file IN LISTS files)
  set(path "${DESTDIR}${PREFIX}/${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()
