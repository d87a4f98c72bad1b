// Building LibraryContext at start-up: the identity store, the data folder, the sync state store,
// the sync engine with its provider, and the dropping of stored rows of workspaces that are no
// longer linked to a configured root. Called once, by the set-up hook, on the main thread.
#pragma once

#include <filesystem>
#include <memory>

#include "base/launch_mode.h"
#include "base/result.h"
#include "library/library_context.h"
#include "sync/sync_engine.h"
#include "sync/sync_provider.h"

namespace kestova {

// What start-up opens: the shared state, and the sync engine installed in it, typed, for the code
// above the library that is handed it explicitly.
struct OpenedLibrary {
  LibraryContext library;
  std::shared_ptr<SyncEngine> engine;  // the same object as library.sync; never null
};

// Reads workspace-identities.json before anything is created (an unusable file gives an empty
// store, no error), creates `data_dir` with its parents, opens or creates workspace-sync.sqlite3
// there, installs the sync engine holding `provider` (chosen by the caller, src/provider's
// choose_sync_provider, and never replaced), then prunes the store's rows of workspaces that no
// configured root links. Errors: the file system's text when the folder cannot be created,
// "{database path}: {SQLite's text}" when the store cannot be opened (the file is left as it
// is), the identity store's or the pruning's text.
// On failure everything opened is released (files created on disk stay).
// `options` wire in the download of mapped workspaces and the process's scheduler (see
// SyncEngineOptions; the defaults serve until those exist).
// REQUIRES: `provider` is not null.
Result<OpenedLibrary> open_library(std::filesystem::path data_dir, LaunchMode launch_mode,
                                   std::unique_ptr<const SyncProvider> provider,
                                   SyncEngineOptions options = {});

}  // namespace kestova
