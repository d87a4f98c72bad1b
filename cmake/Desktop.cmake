# What `make install` puts on the desktop besides the executable and its module for WebKit's web
# process, read both by the install rules (src/app/CMakeLists.txt) and by the uninstall script
# (cmake/Uninstall.cmake), so the two never disagree: the entry of the application menu and the
# icon at the hicolor theme's usual sizes, all named by the application identifier.
set(KESTOVA_APP_ID com.orvanto.kestova)
set(KESTOVA_ICON_SIZES 16 22 24 32 48 64 128 256 512)

# The installed files, relative to the installation prefix.
function(kestova_desktop_files out)
  set(files bin/kestova lib/kestova/web-process/libkestova_web_process.so share/applications/${KESTOVA_APP_ID}.desktop)
  foreach(size IN LISTS KESTOVA_ICON_SIZES)
    list(APPEND files share/icons/hicolor/${size}x${size}/apps/${KESTOVA_APP_ID}.png)
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
