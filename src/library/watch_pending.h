// TEMPORARY stand-ins for the note watchers (library/note_watchers.h, being built on another
// branch), under the same names and signatures, so that the folder and root commands build and
// run before it lands. They watch nothing. Remove this file at the merge and include
// library/note_watchers.h instead.
#pragma once

#include <memory>

#include "base/app_handle.h"
#include "base/result.h"
#include "library/app_paths.h"
#include "library/watch_state.h"

namespace kestova {

inline Status sync_note_watchers(const std::shared_ptr<AppHandle>&, const AppPaths&, WatchState&) {
  return {};
}

inline Status stop_note_watchers(WatchState&) { return {}; }

}  // namespace kestova
