#include "download/remote_apply.h"

#include <algorithm>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/json_file.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "download/note_revisions.h"
#include "download/remote_apply_steps.h"
#include "download/remote_items.h"
#include "download/remote_metadata.h"
#include "download/remote_payloads.h"
#include "library/file_names.h"
#include "library/identity_store.h"
#include "library/note_conflicts.h"
#include "library/note_file_io.h"
#include "library/note_watchers.h"
#include "library/own_writes.h"
#include "library/rename_no_replace.h"
#include "library/roots.h"
#include "provider/cloudkit_upload.h"
#include "sync/capture.h"
#include "sync/payloads.h"
#include "sync/sync_log.h"
#include "sync/three_way_merge.h"

namespace kestova {

namespace remote_apply {

namespace {

constexpr char kFolderOutside[] = "CloudKit folder resolved outside its mapped workspace.";

std::function<void(const fs::path&)>& before_item_replaced() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

}  // namespace

std::optional<std::string> Context::placed_here(const std::string& relative_path) const {
  // The deepest such folder: one moved here within another that moved has its own place.
  const std::pair<std::string, std::string>* closest = nullptr;
  for (const auto& moved : moved_here) {
    const std::string& there = moved.first;
    if (relative_path.size() > there.size() && relative_path.starts_with(there) &&
        relative_path[there.size()] == '/' &&
        (closest == nullptr || there.size() > closest->first.size())) {
      closest = &moved;
    }
  }
  if (closest == nullptr) return std::nullopt;
  return closest->second + relative_path.substr(closest->first.size());
}

void Context::debug(const std::string& line) const {
  if (app != nullptr) emit_sync_debug(*app, line);
}
void Context::progress(const std::string& line) const {
  if (app != nullptr) app->emit(kSyncProgressEvent, line);
}
void Context::activity(const std::string& line) const {
  if (app != nullptr) app->emit(kSyncActivityEvent, line);
}
void Context::note_changed(const fs::path& note, const char* action) const {
  if (app != nullptr) emit_note_file_changed(*app, note, action, /*from_sync=*/true);
  file_changed(note);
}
void Context::file_changed(const fs::path& file) const {
  if (const auto parent = path_parent(file)) changed_folders.insert(*parent);
}
void Context::folder_changed(const fs::path& folder) const {
  changed_folders.insert(folder);
  file_changed(folder);
}
void Context::tell_page_of_changes() const {
  if (changed_folders.empty()) return;
  json folders = json::array();
  for (const fs::path& folder : changed_folders) folders.push_back(path_text(folder));
  changed_folders.clear();
  if (app != nullptr) app->emit(kFolderTreeChangedEvent, json{{"folders", std::move(folders)}});
}
void Context::skip(std::string item, std::string reason, bool waiting) {
  problems.push_back({std::move(item), std::move(reason), waiting});
}

Result<std::vector<CloudRecord>> workspace_records(const Context& context,
                                                   const std::string& record_type) {
  if (context.records != nullptr) {
    if (const auto* held = context.records->of_type(record_type)) return *held;
  }
  return context.engine.provider().fetch_records(context.library.data_dir, record_type,
                                                 context.workspace_id);
}

bool is_settled(const std::map<std::string, ConfirmedEntity>& settled, const std::string& id,
                const CloudRecord& record, const fs::path& path) {
  const auto it = settled.find(id);
  return it != settled.end() && record.record_change_tag &&
         it->second.change_tag == *record.record_change_tag &&
         it->second.local_path == path_text(path);
}

Status refuse_link(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::symlink) {
    return fail("A symbolic link stands at this path; sync leaves it as it is.");
  }
  return {};
}

Status write_item_file(const Context& context, const fs::path& path, std::string_view bytes,
                       const std::optional<std::string>& seen) {
  // The rename below would replace the link itself with a file.
  if (Status s = refuse_link(path); !s.ok()) return s;
  suppress_watch_events(context.library, path, bytes);
  // Checked once the new bytes are on disk, the moment before the rename: the flush before it can
  // take long on a busy disk, and a save made meanwhile in another editor would be replaced.
  const auto still_as_seen = [&]() -> Status {
    if (const auto& hook = before_item_replaced()) hook(path);
    if (!seen) {
      // Nothing seen: no file, or one that could not be read, which the write replaces as ever.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) return {};
      ::close(fd);
      return fail(kChangedWhileApplying);
    }
    auto now = read_file_bytes(path, seen->size());
    if (!now.ok() || *now != *seen) return fail(kChangedWhileApplying);
    return {};
  };
  Status written = write_file_atomically(path, bytes, still_as_seen);
  if (written.ok()) context.file_changed(path);
  return written;
}

Result<std::optional<fs::path>> move_aside_other_item(const Context& context, IdentityKind kind,
                                                      const std::string& remote_id,
                                                      const fs::path& path,
                                                      std::string_view wanted) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular)
    return std::optional<fs::path>();
  auto held = find_identity(context.library, kind, path);
  if (!held.ok()) return held.error();
  if (*held && **held == remote_id) return std::optional<fs::path>();
  // No longer than the wanted text: a larger file differs, however large it is.
  auto bytes = read_file_bytes(path, wanted.size());
  if (bytes.ok() && *bytes == wanted)
    return std::optional<fs::path>();  // the same item in all but name
  const auto parent = path_parent(path);
  const auto name = path_file_name(path);
  if (!parent || !name) return std::optional<fs::path>();
  suppress_watch_events(context.library, path);
  auto moved = move_to_available_file(path, *parent, *name);
  if (!moved.ok()) return moved.error();
  suppress_watch_events(context.library, *moved);
  if (*held) {
    if (Status s = bind_identity(context.library, kind, *moved, **held, /*replace=*/true);
        !s.ok()) {
      return fail(s.message());
    }
    // Its queued upload follows it to the new name.
    if (kind == IdentityKind::kNote && bytes.ok()) {
      auto folder_id = identity_for_path(context.library, IdentityKind::kFolder, *parent);
      if (!folder_id.ok()) return folder_id.error();
      if (Status s = record_note_change(context.engine, context.library, **held,
                                        context.workspace_id, *folder_id, *moved, *bytes);
          !s.ok()) {
        return fail(s.message());
      }
    } else if (kind == IdentityKind::kAsset) {
      if (Status s = context.engine.record_asset_change(context.library, **held,
                                                        context.workspace_id, *moved);
          !s.ok()) {
        return fail(s.message());
      }
    }
  }
  context.debug("Moved local " + path_text(path) + " to " + path_text(*moved) +
                " to make room for an iCloud item.");
  context.file_changed(*moved);
  if (kind == IdentityKind::kNote) {
    context.note_changed(path, "deleted");
    context.note_changed(*moved, "changed");
  }
  return std::optional(*moved);
}

Result<fs::path> canonical_inside(const Context& context, const fs::path& path,
                                  const char* outside) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(error_text(ec));
  if (!path_starts_with(canonical, context.root)) return fail(outside);
  return canonical;
}

namespace {

struct FolderEntry {
  RemoteFolderPayload payload;
  CloudRecord record;
};

size_t depth_of(std::string_view relative) {
  size_t depth = 0;
  bool in_segment = false;
  for (char c : relative) {
    if (c == '/') {
      in_segment = false;
    } else if (!in_segment) {
      in_segment = true;
      ++depth;
    }
  }
  return depth;
}

Status apply_folder(Context& context, const FolderEntry& entry);
Result<bool> move_folder_whole(Context& context, const fs::path& from, const fs::path& to);

Status apply_folders(Context& context, std::vector<CloudRecord>& records) {
  SyncRepository& store = context.engine.repository();
  std::vector<FolderEntry> entries;
  for (CloudRecord& record : records) {
    auto header = parse_remote_sync_record(record);
    if (!header.ok()) {
      context.skip(skipped_record_name(record), header.message(), false);
      continue;
    }
    if (*header) {
      // A change queued here wins over the deletion (below); it goes up from the deletion's tag,
      // or it would meet the same conflict on every pass.
      if (auto adopted = adopt_remote_change_tag_while_queued(store, kFolderEntity, record);
          !adopted.ok()) {
        return adopted.status();
      }
      context.deleted_folder_ids.push_back(std::move(**header));
      continue;
    }
    auto payload = read_remote_folder_payload(record.payload_json);
    if (!payload.ok()) {
      context.skip(skipped_record_name(record), kInvalidSyncRecord + payload.message(), false);
      continue;
    }
    if (payload->workspace_id != context.workspace_id) continue;
    entries.push_back({std::move(*payload), std::move(record)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return depth_of(a.payload.relative_path) < depth_of(b.payload.relative_path);
  });

  for (FolderEntry& entry : entries) {
    if (Status s = apply_folder(context, entry); !s.ok()) {
      context.skip(entry.payload.relative_path, s.message(), true);
    }
  }
  return {};
}

Status apply_folder(Context& context, const FolderEntry& entry) {
  SyncRepository& store = context.engine.repository();
  const RemoteFolderPayload& folder = entry.payload;
  const auto& tag = entry.record.record_change_tag;
  // A folder added in one that this computer has moved since goes where that one went, instead
  // of making it again at its old place.
  const auto placed = context.placed_here(folder.relative_path);
  auto resolved =
      resolve_workspace_relative_path(context.root, placed.value_or(folder.relative_path), true);
  if (!resolved.ok()) return resolved.status();
  if (is_settled(context.settled_folders, folder.id, entry.record, *resolved)) return {};
  auto pending = store.pending_change_for_entity(kFolderEntity, folder.id);
  if (!pending.ok()) return pending.status();
  if (*pending) {
    const json queued = json::parse((*pending)->payload_json, nullptr, false);
    const bool matches = (*pending)->workspace_id == context.workspace_id && queued.is_object() &&
                         queued.contains("relativePath") &&
                         queued["relativePath"] == folder.relative_path &&
                         !(*pending)->remote_change_tag;
    if (!matches) {
      context.debug("Download skipped locally changed folder " + folder.relative_path +
                    " because its iCloud location also changed.");
      if (queued.is_object() && queued.contains("relativePath") &&
          queued["relativePath"].is_string() && !folder.relative_path.empty() &&
          !queued["relativePath"].get<std::string>().empty()) {
        context.moved_here.emplace_back(folder.relative_path,
                                        queued["relativePath"].get<std::string>());
      }
      // The local change wins; it goes up from the server's version, not against it.
      if (auto adopted = adopt_remote_change_tag_while_queued(store, kFolderEntity, entry.record);
          !adopted.ok()) {
        return adopted.status();
      }
      return {};
    }
    if (Status s = store.mark_uploaded(**pending, tag); !s.ok()) return s;
    context.debug("Reconciled existing iCloud folder " + folder.relative_path +
                  " before retrying its contents.");
  }
  if (Status s = check_path_fits(context.root, *resolved); !s.ok()) return s;
  auto known = path_for_identity(context.library, IdentityKind::kFolder, folder.id);
  if (!known.ok()) return known.status();
  if (*known && !paths_equal(**known, *resolved) && path_starts_with(**known, context.root)) {
    auto whole = move_folder_whole(context, **known, *resolved);
    if (!whole.ok()) return whole.status();
    if (!*whole) context.moved_from_folders.emplace_back(**known, *resolved);
  }
  std::error_code ec;
  if (!fs::is_directory(*resolved, ec)) {
    if (Status s = create_folders_inside_root(context.library, context.root, *resolved,
                                              kFolderOutside, /*suppress=*/true);
        !s.ok()) {
      return s;
    }
    context.folder_changed(*resolved);
  }
  auto canonical = canonical_inside(context, *resolved, kFolderOutside);
  if (!canonical.ok()) return canonical.status();
  if (Status s = reconcile_remote_item(context.engine, context.library, IdentityKind::kFolder,
                                       folder.id, *canonical);
      !s.ok()) {
    return s;
  }
  const auto name = path_file_name(*canonical);
  json payload = {{"id", folder.id},
                  {"name", name && is_valid_utf8(*name) ? *name : std::string()},
                  {"relativePath", folder.relative_path},
                  {"workspaceId", context.workspace_id}};
  auto text = canonical_json(payload);
  if (!text.ok()) return text.status();
  if (Status s = store.record_remote_entity(kFolderEntity, folder.id, context.workspace_id,
                                            *canonical, *text, tag);
      !s.ok()) {
    return s;
  }
  // iCloud learns its place here from here.
  if (placed) {
    return record_folder_change(context.engine, context.library, folder.id, context.workspace_id,
                                *canonical);
  }
  return {};
}

size_t component_count(const fs::path& path) { return path_components(path).size(); }

Status remove_deleted_folders(Context& context) {
  std::vector<std::pair<size_t, std::string>> ordered;
  for (const std::string& id : context.deleted_folder_ids) {
    auto path = path_for_identity(context.library, IdentityKind::kFolder, id);
    const size_t depth = path.ok() && *path ? component_count(**path) : 0;
    ordered.emplace_back(depth, id);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, id] : ordered) {
    auto pending = context.engine.repository().has_pending_upload(kFolderEntity, id);
    if (!pending.ok()) return pending.status();
    if (*pending) continue;
    auto before = path_for_identity(context.library, IdentityKind::kFolder, id);
    std::error_code ec;
    const bool existed = before.ok() && *before && fs::is_directory(**before, ec);
    auto removed =
        remove_local_synced_item(context.library, IdentityKind::kFolder, id, context.root);
    if (!removed.ok()) return removed.status();
    if (!*removed) {
      context.debug("Ignored a folder deletion outside the mapped workspace: " + id + ".");
      continue;
    }
    if (existed && !fs::exists(fs::symlink_status(**before, ec))) context.folder_changed(**before);
    if (Status s = forget_remote_deleted_item(context.engine, IdentityKind::kFolder, id); !s.ok()) {
      return s;
    }
  }
  return {};
}

// Queues the item `id`, now at `path` in the workspace folder `folder`, at that place: iCloud
// knows it elsewhere, or not at all, and learns its place from here.
void record_new_place(Context& context, IdentityKind kind, const std::string& id,
                      const fs::path& path, const fs::path& folder) {
  if (kind == IdentityKind::kFolder) {
    (void)record_folder_change(context.engine, context.library, id, context.workspace_id, path);
  } else if (kind == IdentityKind::kNote) {
    auto folder_id = identity_for_path(context.library, IdentityKind::kFolder, folder);
    auto text = read_note_text(path);
    if (folder_id.ok() && text.ok()) {
      (void)record_note_change(context.engine, context.library, id, context.workspace_id,
                               *folder_id, path, *text);
    }
  } else {
    (void)context.engine.record_asset_change(context.library, id, context.workspace_id, path);
  }
}

// A folder moved in iCloud goes to its new place here whole, with everything in it and the
// identities of all it holds, as a rename here would. Moved item by item instead, the old place
// stood without its identity while the notes and attachments came, and the page, reading the
// folders meanwhile, gave it a new one: it went up as a folder of its own, made again, empty, on
// every other computer. Answers false, having changed nothing, where the folder cannot simply be
// renamed (nothing there, something at the new place, a root inside it): the items then move
// one by one and the old place is cleared at the end. Items still waiting to go up go with their
// new place, which iCloud learns from here; the others are placed by their own records.
Result<bool> move_folder_whole(Context& context, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (paths_equal(from, context.root) || paths_equal(to, context.root) ||
      path_starts_with(to, from) || path_starts_with(from, to) ||
      fs::symlink_status(from, ec).type() != fs::file_type::directory ||
      fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
    return false;
  }
  for (const fs::path& root : load_folder_roots(context.library.data_dir)) {
    if (path_starts_with(root, from)) return false;
  }
  const auto parent = path_parent(to);
  if (!parent) return false;
  if (Status s = create_folders_inside_root(context.library, context.root, *parent, kFolderOutside,
                                            /*suppress=*/true);
      !s.ok()) {
    return s.error();
  }
  suppress_watch_events(context.library, from);
  suppress_watch_events(context.library, to);
  if (rename_no_replace(from, to)) return false;
  context.folder_changed(from);
  context.folder_changed(to);
  if (Status s = move_folder_identities(context.library, from, to); !s.ok()) return s.error();
  context.debug("Moved folder " + path_text(from) + " to " + path_text(to) + ", as in iCloud.");

  SyncRepository& store = context.engine.repository();
  ec.clear();
  for (fs::recursive_directory_iterator it(to, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    const fs::path& path = it->path();
    const bool note = type == fs::file_type::regular && is_markdown_path(path);
    // A window showing the note follows it, as it does when a folder is renamed here.
    if (note && context.app != nullptr) {
      emit_note_moved_by_app(*context.app, from / path.lexically_relative(to), path);
    }
    if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
    const IdentityKind kind = type == fs::file_type::directory ? IdentityKind::kFolder
                              : note                           ? IdentityKind::kNote
                                                               : IdentityKind::kAsset;
    auto id = find_identity(context.library, kind, path);
    if (!id.ok() || !*id) continue;
    auto waiting = store.has_pending_upload(kind == IdentityKind::kFolder ? kFolderEntity
                                            : note                        ? kNoteEntity
                                                                          : kAssetEntity,
                                            **id);
    if (waiting.ok() && *waiting) record_new_place(context, kind, **id, path, path.parent_path());
  }
  return true;
}

// Files still in a folder that moved in iCloud were added here before this computer heard of the
// move (what iCloud knew of was moved by the note and attachment steps): they follow their
// folder, with their identities and a queued change of their new place, instead of keeping the
// old folder alive on both computers. Anything whose name is taken at the new place stays.
void carry_left_items(Context& context, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_directory(to, ec) || !lies_inside_root(context.root, to)) return;
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    const std::string name = entry.path().filename().native();
    std::error_code type_ec;
    if (!name.starts_with(".") && entry.symlink_status(type_ec).type() == fs::file_type::regular) {
      left.push_back(entry.path());
    }
  }
  for (const fs::path& old_path : left) {
    const fs::path new_path = to / old_path.filename();
    const IdentityKind kind =
        is_markdown_path(old_path) ? IdentityKind::kNote : IdentityKind::kAsset;
    auto held = find_identity(context.library, kind, old_path);
    if (!held.ok()) continue;
    suppress_watch_events(context.library, old_path);
    suppress_watch_events(context.library, new_path);
    if (rename_no_replace(old_path, new_path)) continue;
    context.file_changed(old_path);
    context.file_changed(new_path);
    auto id =
        *held ? Result<std::string>(**held) : identity_for_path(context.library, kind, new_path);
    if (!id.ok()) continue;
    if (*held && !bind_identity(context.library, kind, new_path, *id, /*replace=*/true).ok())
      continue;
    record_new_place(context, kind, *id, new_path, to);
    if (kind == IdentityKind::kNote) {
      context.note_changed(old_path, "deleted");
      context.note_changed(new_path, "changed");
    }
    context.debug("Moved " + path_text(old_path) + " to " + path_text(new_path) +
                  " with its folder, moved in iCloud.");
  }
}

void remove_moved_from_folders(Context& context) {
  std::stable_sort(context.moved_from_folders.begin(), context.moved_from_folders.end(),
                   [](const auto& a, const auto& b) {
                     return component_count(a.first) > component_count(b.first);
                   });
  for (const auto& [folder, moved_to] : context.moved_from_folders) {
    std::error_code ec;
    if (paths_equal(folder, context.root) ||
        fs::symlink_status(folder, ec).type() != fs::file_type::directory) {
      continue;
    }
    carry_left_items(context, folder, moved_to);
    if (fs::remove(folder, ec)) context.folder_changed(folder);  // only when empty
  }
}

}  // namespace

}  // namespace remote_apply

std::string join_errors(const std::vector<std::string>& errors) {
  std::string out;
  for (const std::string& error : errors) {
    if (!out.empty()) out += "; ";
    out += error;
  }
  return out;
}

Status apply_remote_workspace(SyncEngine& engine, const LibraryContext& library,
                              const std::string& workspace_id, const fs::path& root, AppHandle* app,
                              const WorkspaceRecords* records) {
  using namespace remote_apply;
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(error_text(ec));
  Context context{engine, library, workspace_id, std::move(canonical_root),
                  app,    records, {},           {},
                  {},     {},      {},           {},
                  {},     {}};
  // An apply that ends early still tells the page what it changed up to there.
  struct TellPage {
    const Context& context;
    ~TellPage() { context.tell_page_of_changes(); }
  } tell_page{context};
  const std::string shown_root = path_text(root);

  context.progress("Reading " + shown_root + " from iCloud…");
  auto folders = workspace_records(context, "Folder");
  if (!folders.ok()) return folders.status();
  const bool partial = records != nullptr && records->partial;
  size_t folder_records = folders->size();
  size_t note_records = 0;
  Result<NoteList> list = NoteList{};
  if (records != nullptr && records->note_list) {
    list = *records->note_list;
    note_records = records->notes.size();
  } else {
    auto notes = workspace_records(context, "Note");
    if (!notes.ok()) return notes.status();
    note_records = notes->size();
    list = select_note_list(std::move(*notes));
    if (!list.ok()) return list.status();
  }
  size_t listed = list->notes.size();
  if (partial) {
    folder_records = records->all_folder_records;
    note_records = records->all_note_records;
    listed = records->all_listed_notes;
  }
  context.progress("Downloading " + std::to_string(folder_records) + " folder" +
                   plural(folder_records) + " and " + std::to_string(listed) + " note" +
                   plural(listed) + "…");
  context.debug("Download " + shown_root + ": " + std::to_string(folder_records) +
                " folder record(s), " + std::to_string(note_records) + " note revision record(s).");
  for (const SkippedRecord& skipped : list->skipped) {
    context.skip(skipped.record, skipped.reason, false);
  }
  if (list->stale != 0) {
    context.debug("Ignored " + std::to_string(list->stale) + " stale iCloud note record" +
                  plural(list->stale) + " that targeted an already selected file path.");
  }

  SyncRepository& store = engine.repository();
  for (auto [type, settled] : {std::pair(kFolderEntity, &context.settled_folders),
                               std::pair(kNoteEntity, &context.settled_notes),
                               std::pair(kAssetEntity, &context.settled_assets)}) {
    auto found = Result<std::map<std::string, ConfirmedEntity>>(fail(""));
    if (partial) {
      const auto it = records->candidate_ids.find(type);
      found = store.settled_entities(
          type, workspace_id,
          it != records->candidate_ids.end() ? it->second : std::vector<std::string>());
    } else {
      found = store.settled_entities(type, workspace_id);
    }
    if (!found.ok()) return found.status();
    *settled = std::move(*found);
  }
  if (Status s = apply_folders(context, *folders); !s.ok()) return s;
  if (Status s = apply_notes(context, *list); !s.ok()) return s;

  // The notes are in place: the page may list them while the attachments still come.
  context.tell_page_of_changes();
  if (Status s = apply_remote_item_metadata(engine, library, workspace_id, app, records); !s.ok()) {
    context.errors.push_back(s.message());
  }
  apply_assets(context);
  if (Status s = remove_deleted_folders(context); !s.ok()) return s;
  remove_moved_from_folders(context);

  // Each item the download went on without is reported once, when first met; the status shows
  // them for as long as they last.
  for (const SyncProblem& problem : engine.problems().replace(workspace_id, context.problems)) {
    const std::string line = problem.item + ": " + problem.reason;
    log_icloud_error(library, kNotSyncedLabel, line);
    context.debug("Not synced: " + line);
  }
  context.tell_page_of_changes();
  if (app != nullptr) {
    context.debug("Download " + shown_root + ": documents applied; " +
                  std::to_string(context.errors.size()) + " attachment/metadata error(s).");
  }
  if (context.errors.empty()) return {};
  return fail("Workspace download partially completed: " + join_errors(context.errors));
}

void TEST_set_before_item_replaced(std::function<void(const fs::path&)> hook) {
  remote_apply::before_item_replaced() = std::move(hook);
}

}  // namespace kestova
