// The user script that every window's top frame runs at document start, before any page script.
// It defines window.__KESTOVA__, the page's only way to the shell:
//
//   invoke(command, args)            -> Promise of the command's JSON result; rejects with the
//                                       plain error string
//   listen(event, handler)           -> Promise of an unsubscribe function; handler({event,
//                                       payload}) for every back-end event of that name
//   dialog.open(options), dialog.save(options)
//   opener.openUrl(url), opener.openPath(path, withApp), opener.revealItemInDir(path)
//   clipboard.readText(), clipboard.readImage({maxPixels})
//   menu.popup(items)
//   window.scaleFactor(), outerPosition(), outerSize(), setSize({width, height}),
//         setPosition({x, y}, unit), availableMonitors(), primaryMonitor(), startDragging(),
//         toggleMaximize(), setDocumentEdited(edited), writtenForClose(),
//         onCloseRequested(handler), onResized(handler), onMoved(handler), onDragDrop(handler)
//
// (web/app/bridge.ts holds the page's typed view of it.) Every call carries the window's secret
// token, which frames of other origins cannot read, so only the page of the window itself is
// heard. Events arrive through the fixed function window.__KESTOVA_RECEIVE__(name, payloadJson):
// the shell passes the name and the JSON text as arguments, never as script text.
#pragma once

#include <string>
#include <string_view>

namespace kestova {

// The script for one window. `token` must consist of letters and digits only. With
// `report_first_paint` the page also reports, once, two animation frames after its document was
// parsed (benchmarks).
std::string bridge_user_script(std::string_view token, bool report_first_paint);

}  // namespace kestova
