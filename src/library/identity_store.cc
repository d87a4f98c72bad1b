/*
 * Holds the identifier maps in memory under one lock and puts changes on disk either as appended
 * journal lines or as a whole rewrite of the document. Loading parses the file, folds in a journal
 * that matches it and hands out the shared store. The path operations build key text and read any
 * root list first, then enter through reading, updating or creating, which choose the failure
 * message and whether the generation moves; their lambdas work on a Session while the lock is
 * held. The file digest and journal fields must change in step with the disk, because they tie a
 * journal to the exact bytes it extends.
 */
#include "library/identity_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/kept_files.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "library/identity_journal.h"
#include "library/library_context.h"
#include "library/roots.h"

namespace kestova {

namespace {

constexpr char kLinkedElsewhere[] =
    "That local root is already linked to a different iCloud workspace.";
constexpr char kBindConflict[] =
    "The synced item conflicts with a different local item at the same path.";

using IdentityMap = std::map<std::string, std::string>;

// On false, out may already hold the members read before the bad one, so the caller has to drop
// the whole document, as parse_identity_document does.
bool read_map(const json& value, IdentityMap& out) {
  if (!value.is_object()) return false;
  for (const auto& [key, id] : value.items()) {
    if (!id.is_string()) return false;
    out[key] = id.get<std::string>();
  }
  return true;
}

// Keys for lookups and for storing both come from here; a key built another way could miss an
// entry stored for the same path.
std::string key_of(const fs::path& path) { return path_text(path); }

}  // namespace

std::optional<IdentityDocument> parse_identity_document(std::string_view text) {
  std::set<std::string> members;
  bool repeated = false;
  // The JSON value itself keeps one member per name, so a repeat can be noticed only while
  // parsing. Depth 1 is the keys of the outermost object; deeper repeats pass. Returning true
  // keeps each element in the result.
  const json::parser_callback_t note_members = [&](int depth, json::parse_event_t event,
                                                   json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 &&
        !members.insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  // With exceptions off, malformed text comes back as a discarded value, which the next line turns
  // into nothing.
  const json value = json::parse(text, note_members, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object() || repeated) return std::nullopt;

  IdentityDocument doc;
  if (const auto it = value.find("schemaVersion"); it != value.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    const auto version = it->get<int64_t>();
    // The unsigned case is compared as uint64_t because a huge number wraps when read as int64_t:
    // 18446744073709551615 would become -1. The range check must also come before the cast to
    // uint8_t, where 256 would turn into 0.
    if (it->is_number_unsigned() ? it->get<uint64_t>() > 255 : (version < 0 || version > 255)) {
      return std::nullopt;
    }
    doc.schema_version = static_cast<uint8_t>(version);
  }
  const std::pair<const char*, IdentityMap*> maps[] = {{"syncedWorkspaces", &doc.synced_workspaces},
                                                       {"workspaces", &doc.workspaces},
                                                       {"folders", &doc.folders},
                                                       {"notes", &doc.notes},
                                                       {"assets", &doc.assets}};
  // An absent member leaves its map empty, while a present one of the wrong shape rejects the
  // whole document.
  for (const auto& [name, map] : maps) {
    const auto it = value.find(name);
    if (it != value.end() && !read_map(*it, *map)) return std::nullopt;
  }
  return doc;
}

// The maps are sorted by key, so equal documents serialise to equal text. Session::save relies on
// this when it compares digests to learn whether the file already holds the store.
json identity_store_to_json(const IdentityDocument& doc) {
  return json{{"schemaVersion", doc.schema_version},
              {"syncedWorkspaces", doc.synced_workspaces},
              {"workspaces", doc.workspaces},
              {"folders", doc.folders},
              {"notes", doc.notes},
              {"assets", doc.assets}};
}

// The one way into a store's contents: takes the lock, refuses when broken, and marks the store
// broken when the work fails abnormally while the lock is held.
class IdentityStoreAccess {
 public:
  // References into the store, good only while the lock is held, so a Session must not outlive the
  // work it is passed to. adopt makes one without the lock, which works because no other thread
  // has the new store yet.
  struct Session {
    IdentityDocument& doc;
    IdentityStore& store;
    const fs::path& data_dir;

    // The workspace kind means the links from roots to workspaces, not the workspaces member.
    // Operations that must not create or bind links test for that kind themselves before calling
    // this.
    IdentityMap& map(IdentityKind kind) {
      switch (kind) {
        case IdentityKind::kWorkspace:
          return doc.synced_workspaces;
        case IdentityKind::kNote:
          return doc.notes;
        case IdentityKind::kAsset:
          return doc.assets;
        case IdentityKind::kFolder:
          break;
      }
      return doc.folders;
    }

    // Writes the whole store into the file, which then holds the journal's entries too.
    Status save() {
      doc.schema_version = 2;
      // The old file is renamed before anything replaces it. If the rename fails, the save stops
      // here with the flag still set, so the unreadable file is not overwritten and the next save
      // tries again.
      if (store.set_aside_before_save_) {
        const fs::path file = data_dir / kIdentityStoreFile;
        struct stat st;
        // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
        // something to set aside.
        if (::lstat(file.c_str(), &st) == 0) {
          if (auto kept = keep_damaged_file(file); !kept.ok()) return kept.status();
        }
        store.set_aside_before_save_ = false;
      }
      // The digest is taken over the very text handed to the write below, since a later journal
      // header must name the file's exact bytes.
      const std::string text = pretty_json(identity_store_to_json(doc));
      const std::string digest = sha256_hex(text);
      const fs::path journal = data_dir / kIdentityJournalFile;
      // Example: the file holds note A, note B is journaled and then forgotten. The text is again
      // that of A alone, so the digests match and removing the journal completes the save. A
      // failed removal has to be reported, or B would return at the next start.
      if (store.journal_started_ && digest == store.file_digest_) {
        // The changes since the journal began cancel out: the file holds the store already,
        // and a journal still extending it would bring back what was removed.
        if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
      } else {
        std::error_code ec;
        fs::create_directories(data_dir, ec);
        if (ec) return fail(error_text(ec));
        if (Status s = write_file_atomically(data_dir / kIdentityStoreFile, text); !s.ok()) {
          return s;
        }
        // The file no longer has the digest the journal extends, so a journal left behind
        // here is ignored at the next start.
        ::unlink(journal.c_str());
      }
      // Reached only once the disk holds the store. An earlier return leaves these three fields
      // describing the old file and its journal, which are then still the pair on disk.
      store.file_digest_ = digest;
      store.journal_started_ = false;
      store.journal_entries_ = 0;
      return Status::Ok();
    }

    // Writes the identifiers just entered in the store: appended to the journal while the file
    // is known and the journal small beside the store, else with the whole store.
    Status save_created(std::span<const IdentityJournalEntry> created) {
      // Callers enter the new identifiers in the maps first, so this count includes them. With the
      // default threshold, a creation that brings the store to 1999 entries rewrites the file,
      // while one that brings it to 2000 can be journaled.
      const size_t stored = doc.folders.size() + doc.notes.size() + doc.assets.size();
      const size_t bound = std::max(stored, store.journal_from_);
      // Without a known digest there is nothing for a journal header to name, and a file waiting
      // to be set aside must go through save, which does the renaming.
      if (!store.file_digest_ || store.set_aside_before_save_ || stored < store.journal_from_ ||
          store.journal_entries_ + created.size() > bound) {
        return save();
      }
      std::string bytes;
      // The header goes out in the same append as the first entries. Starting also empties the
      // journal file, which discards a leftover that extended some earlier document.
      if (!store.journal_started_) bytes = identity_journal_header(*store.file_digest_);
      for (const auto& entry : created) bytes += identity_journal_line(entry);
      if (!append_identity_journal(data_dir, bytes, !store.journal_started_).ok()) {
        // A journal that may end in a torn line takes no more lines: the whole store goes to
        // the file instead, and that write's outcome is the answer.
        return save();
      }
      doc.schema_version = 2;
      store.journal_started_ = true;
      store.journal_entries_ += created.size();
      return Status::Ok();
    }
  };

  // The store of a document read from its file, with the entries of the journal that extends
  // that file folded in.
  static std::shared_ptr<IdentityStore> adopt(const fs::path& data_dir, IdentityDocument doc,
                                              const std::string& file_bytes) {
    auto store = std::make_shared<IdentityStore>(std::move(doc), false);
    // Hashed from the bytes as read, not from the parsed document written out again, because
    // formatting or unknown members could make those differ and the journal would then not match.
    store->file_digest_ = sha256_hex(file_bytes);
    auto journal = read_file_bytes(data_dir / kIdentityJournalFile);
    if (!journal.ok()) return store;
    const auto entries = parse_identity_journal(*journal, *store->file_digest_);
    // journal_started_ stays false here, so the next journaled creation empties whatever file is
    // there and writes a fresh header.
    if (!entries || entries->empty()) return store;
    Session session{store->document_, *store, data_dir};
    // Entries are applied in file order, so a later line for the same key wins.
    for (const auto& entry : *entries) session.map(entry.kind)[entry.key] = entry.id;
    // When the save fails, the entries live in memory and in the journal but not in the file.
    // Marking the journal as started makes later creations append to it; otherwise the next one
    // would empty it and lose them from the disk.
    if (!session.save().ok()) {
      // The journal still extends the file as it is.
      store->journal_started_ = true;
      store->journal_entries_ = entries->size();
    }
    return store;
  }

  template <class F>
  static auto run(const LibraryContext& library, const char* message, bool moves_generation,
                  F&& work) -> decltype(work(std::declval<Session&>())) {
    // message is what the caller gets when the lock refuses or the work fails abnormally; ordinary
    // failures are returned by the work itself.
    IdentityStore& store = *library.identity_store;
    return store.lock_.run(message, [&] {
      // Before the work, so that a reader never meets the new contents under the old number.
      if (moves_generation) store.generation_.fetch_add(1, std::memory_order_acq_rel);
      // The number has moved by now even if the work finds nothing to change. That costs callers a
      // fresh lookup, and it is why bind_identity first tries a pass that leaves the number alone.
      Session session{store.document_, store, library.data_dir};
      return work(session);
    });
  }
};

namespace {

using Session = IdentityStoreAccess::Session;

// For work that leaves the maps as they are: the generation stays and a broken store answers
// kReadMessage.
template <class F>
auto reading(const LibraryContext& library, F&& work) {
  return IdentityStoreAccess::run(library, IdentityStore::kReadMessage, false,
                                  std::forward<F>(work));
}

// For work that may remove or replace an entry. Such changes end in Session::save, because a
// journal line can enter an identifier but cannot take one away.
template <class F>
auto updating(const LibraryContext& library, F&& work) {
  return IdentityStoreAccess::run(library, IdentityStore::kUpdateMessage, true,
                                  std::forward<F>(work));
}

// updating, for the operations that only enter new identifiers.
template <class F>
auto creating(const LibraryContext& library, F&& work) {
  // The generation stays because a new entry cannot make an identifier looked up earlier wrong.
  // Work that overwrites or erases an entry must use updating instead.
  return IdentityStoreAccess::run(library, IdentityStore::kUpdateMessage, false,
                                  std::forward<F>(work));
}

// The keys of `map` at or below `folder` (by components), each with the rest of its path.
std::vector<std::pair<std::string, fs::path>> collect_identities_under_folder(
    const IdentityMap& map, const fs::path& folder) {
  // Keys are copied out so that callers can change the map while walking the result. For folder
  // /r/a, the key /r/a gives an empty rest, /r/a/b.md gives b.md and /r/ab.md is left out. The
  // whole map is scanned because matches need not be neighbours: /r/a-x sorts between /r/a and
  // /r/a/b.
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& [key, id] : map) {
    if (auto rest = path_strip_prefix(fs::path(key), folder)) out.emplace_back(key, *rest);
  }
  return out;
}

// Moving /r/a to /r/z turns /r/a/b.md into /r/z/b.md. Matches are gathered before the first
// change, so entries added by the loop are not visited again.
void rebase_identity_paths(IdentityMap& map, const fs::path& old_folder,
                           const fs::path& new_folder) {
  for (const auto& [key, rest] : collect_identities_under_folder(map, old_folder)) {
    auto node = map.extract(key);
    // The folder's own entry has an empty rest, and joining an empty path would add a trailing
    // slash, giving /r/z/, a different key from /r/z.
    const fs::path moved = rest.empty() ? new_folder : new_folder / rest;
    // Assigning through the index replaces an entry already at the target; inserting the extracted
    // node would leave the old one in place.
    map[key_of(moved)] = std::move(node.mapped());
  }
}

// Searches by identifier, so it walks the whole map. The count lets forget_identity skip the write
// when nothing matched.
size_t erase_value(IdentityMap& map, const std::string& id) {
  return std::erase_if(map, [&](const auto& entry) { return entry.second == id; });
}

// Reads the root list, so call it before taking the store's lock. The roots become key text to be
// comparable with the keys of synced_workspaces.
std::set<std::string> configured_root_texts(const fs::path& data_dir) {
  std::set<std::string> out;
  for (const auto& root : load_folder_roots(data_dir)) out.insert(key_of(root));
  return out;
}

}  // namespace

// Stores start at 0, 4294967296, 8589934592 and so on, leaving each 2^32 changes before it would
// reach the next one's range. Relaxed order is enough because only the distinctness of the numbers
// matters.
uint64_t IdentityStore::first_generation() {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(uint64_t{1} << 32, std::memory_order_relaxed);
}

Result<IdentityDocument> IdentityStore::snapshot() const {
  // The copy is made under the lock, so the caller can walk it afterwards without holding up other
  // threads.
  return lock_.run(kReadMessage, [&]() -> Result<IdentityDocument> { return document_; });
}

void IdentityStore::TEST_journal_from(size_t entries) {
  (void)lock_.run(kUpdateMessage, [&] {
    journal_from_ = entries;
    return Status::Ok();
  });
}

std::shared_ptr<IdentityStore> load_identity_store(const fs::path& data_dir) {
  const fs::path file = data_dir / kIdentityStoreFile;
  auto bytes = read_file_bytes(file);
  if (!bytes.ok()) {
    std::error_code ec;
    // The name is examined without following a link, so a link to a missing target counts as
    // present and is set aside before the first save.
    const bool present = fs::symlink_status(file, ec).type() != fs::file_type::not_found && !ec;
    return std::make_shared<IdentityStore>(IdentityDocument{}, present);
  }
  auto doc = parse_identity_document(*bytes);
  // The journal is not consulted here, as its entries extend a document that could not be read.
  // The store has no file digest, so its first change is written whole.
  if (!doc) return std::make_shared<IdentityStore>(IdentityDocument{}, true);
  return IdentityStoreAccess::adopt(data_dir, std::move(*doc), *bytes);
}

Result<std::string> identity_for_path(const LibraryContext& library, IdentityKind kind,
                                      const fs::path& path) {
  const std::string key = key_of(path);
  return creating(library, [&](Session& s) -> Result<std::string> {
    if (kind == IdentityKind::kWorkspace) return fail(IdentityStore::kUpdateMessage);
    auto& map = s.map(kind);
    // A known path returns before any write, so repeated calls cost one lookup.
    if (const auto it = map.find(key); it != map.end()) return it->second;
    const std::string id = new_uuid_v4();
    // Entered before saving, because save_created counts the maps and may write them out whole.
    map[key] = id;
    const IdentityJournalEntry created{kind, key, id};
    if (Status saved = s.save_created(std::span(&created, 1)); !saved.ok()) {
      return fail(saved.message());
    }
    return id;
  });
}

std::vector<Result<std::string>> identities_for_paths(const LibraryContext& library,
                                                      std::span<const IdentityKey> keys) {
  // Key text is built before the lock is taken, to keep the time under it short.
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const auto& key : keys) texts.push_back(key_of(key.path));
  using Answers = std::vector<Result<std::string>>;
  auto answers = creating(library, [&](Session& s) -> Result<Answers> {
    Answers out;
    out.reserve(keys.size());
    std::vector<size_t> created;
    std::vector<IdentityJournalEntry> entries;
    UuidSource ids;  // one draw of random bytes for many new identifiers
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].kind == IdentityKind::kWorkspace) {
        out.emplace_back(fail(IdentityStore::kUpdateMessage));
        continue;
      }
      // One lookup both finds and enters. For a key given twice, the second round finds the
      // identifier filled in by the first, so it is neither replaced nor journaled twice.
      auto [it, inserted] = s.map(keys[i].kind).try_emplace(texts[i]);
      if (inserted) {
        it->second = ids.next();
        created.push_back(i);
        entries.push_back({keys[i].kind, texts[i], it->second});
      }
      out.emplace_back(it->second);
    }
    if (created.empty()) return out;
    if (Status saved = s.save_created(entries); !saved.ok()) {
      // Answers were filled in before the save, so those for new entries are now overwritten by
      // position. Keys that were already stored keep their identifiers.
      for (size_t i : created) out[i] = fail(saved.message());
    }
    return out;
  });
  if (answers.ok()) return std::move(*answers);
  // The work did not complete, for instance on a broken store; its one error is repeated so that
  // the result still has one answer per key.
  return Answers(keys.size(), answers.error());
}

Result<std::optional<fs::path>> path_for_identity(const LibraryContext& library, IdentityKind kind,
                                                  const std::string& id) {
  return reading(library, [&](Session& s) -> Result<std::optional<fs::path>> {
    // The maps are keyed by path, so finding an identifier is a walk over all entries of the kind.
    // If several paths hold it, the first in key order is returned.
    for (const auto& [key, value] : s.map(kind)) {
      if (value == id) return std::optional<fs::path>(fs::path(key));
    }
    return std::optional<fs::path>();
  });
}

Status move_note_identity(const LibraryContext& library, const fs::path& old_path,
                          const fs::path& new_path) {
  const std::string old_key = key_of(old_path);
  const std::string new_key = key_of(new_path);
  return updating(library, [&](Session& s) -> Status {
    auto& notes = s.doc.notes;
    // Extracting removes the old key and hands over its identifier in one lookup; an empty node
    // means the old path held none.
    auto node = notes.extract(old_key);
    const std::string id = node ? std::move(node.mapped()) : new_uuid_v4();
    if (const auto it = notes.find(new_key); it != notes.end() && it->second == id) return {};
    notes[new_key] = id;
    return s.save();
  });
}

Status forget_note_identity(const LibraryContext& library, const fs::path& path) {
  const std::string key = key_of(path);
  return updating(library, [&](Session& s) -> Status {
    if (s.doc.notes.erase(key) == 0) return {};
    return s.save();
  });
}

Status forget_identity(const LibraryContext& library, IdentityKind kind, const std::string& id) {
  return updating(library, [&](Session& s) -> Status {
    if (erase_value(s.map(kind), id) == 0) return {};
    return s.save();
  });
}

Status move_folder_identities(const LibraryContext& library, const fs::path& old_folder,
                              const fs::path& new_folder) {
  // Passing the folders through key_of gives them the same replacement of ill-formed bytes as the
  // stored keys, without which the prefix comparison could miss them.
  const fs::path old_text = key_of(old_folder);
  const fs::path new_text = key_of(new_folder);
  return updating(library, [&](Session& s) -> Status {
    // This must precede the loop, which then carries the new entry to the new folder. An
    // identifier already held by the folder is kept.
    s.doc.folders.try_emplace(old_text.native(), new_uuid_v4());
    for (auto* map : {&s.doc.folders, &s.doc.notes, &s.doc.assets}) {
      rebase_identity_paths(*map, old_text, new_text);
    }
    return s.save();
  });
}

Status forget_identities_under(const LibraryContext& library, const fs::path& folder) {
  const fs::path folder_text = key_of(folder);
  return updating(library, [&](Session& s) -> Status {
    size_t removed = 0;
    for (auto* map : {&s.doc.folders, &s.doc.notes, &s.doc.assets}) {
      // The loop runs over copied keys, so erasing from the map does not disturb it.
      for (const auto& [key, rest] : collect_identities_under_folder(*map, folder_text)) {
        removed += map->erase(key);
      }
    }
    if (removed == 0) return {};
    return s.save();
  });
}

Result<std::optional<std::string>> synced_workspace_id_for_path(const LibraryContext& library,
                                                                const fs::path& path) {
  const auto root = configured_root_for_path(library.data_dir, path);
  // Returning before the lock means a path outside the roots gets nothing even from a broken
  // store, not kReadMessage.
  if (!root) return std::optional<std::string>();
  const std::string key = key_of(*root);
  return reading(library, [&](Session& s) -> Result<std::optional<std::string>> {
    const auto it = s.doc.synced_workspaces.find(key);
    if (it == s.doc.synced_workspaces.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  });
}

Result<std::vector<std::optional<std::string>>> synced_workspace_ids_for_paths(
    const LibraryContext& library, std::span<const fs::path> list) {
  const auto roots = load_folder_roots(library.data_dir);
  std::vector<std::optional<std::string>> root_keys;
  root_keys.reserve(list.size());
  bool any = false;
  for (const auto& path : list) {
    const auto root = configured_root_for_path(roots, path);
    root_keys.push_back(root ? std::optional<std::string>(key_of(*root)) : std::nullopt);
    any = any || root.has_value();
  }
  using Ids = std::vector<std::optional<std::string>>;
  // Like the one-path form, paths outside every root never take the lock.
  if (!any) return Ids(list.size());
  return reading(library, [&](Session& s) -> Result<Ids> {
    Ids out;
    out.reserve(list.size());
    for (const auto& root : root_keys) {
      // A path without a root is treated like a root without a link. For a path in a linked root,
      // one in an unlinked root and one outside, the result is the identifier, nothing, nothing.
      const auto it = root ? s.doc.synced_workspaces.find(*root) : s.doc.synced_workspaces.end();
      out.push_back(it == s.doc.synced_workspaces.end() ? std::nullopt
                                                        : std::optional<std::string>(it->second));
    }
    return out;
  });
}

Result<std::set<std::string>> linked_workspace_ids(const LibraryContext& library) {
  // Read before locking, since the lock must stay innermost.
  const auto roots = configured_root_texts(library.data_dir);
  return reading(library, [&](Session& s) -> Result<std::set<std::string>> {
    std::set<std::string> ids;
    for (const auto& [root, id] : s.doc.synced_workspaces) {
      if (roots.contains(root)) ids.insert(id);
    }
    return ids;
  });
}

Status link_workspace_root(const LibraryContext& library, const std::string& workspace_id,
                           const fs::path& root) {
  const std::string root_key = key_of(root);
  const auto configured = configured_root_texts(library.data_dir);
  return updating(library, [&](Session& s) -> Status {
    auto& links = s.doc.synced_workspaces;
    // Both refusals in this operation return before the links are touched, so a failed check
    // leaves memory and file as they were.
    if (const auto it = links.find(root_key); it != links.end()) {
      if (it->second == workspace_id) return {};
      return fail(kLinkedElsewhere);
    }
    for (auto it = links.begin(); it != links.end(); ++it) {
      if (it->second != workspace_id) continue;
      if (configured.contains(it->first)) {
        return fail("This iCloud workspace is already linked to " + it->first + " on this device.");
      }
      // The holder is no longer configured, so its link gives way to the new root. The loop must
      // end right after the erase, which invalidates the iterator.
      links.erase(it);
      break;
    }
    links[root_key] = workspace_id;
    return s.save();
  });
}

Result<std::optional<std::string>> find_identity(const LibraryContext& library, IdentityKind kind,
                                                 const fs::path& path) {
  const std::string key = key_of(path);
  return reading(library, [&](Session& s) -> Result<std::optional<std::string>> {
    // Asking for the workspace kind is answered with nothing here, where identity_for_path and
    // bind_identity return an error.
    if (kind == IdentityKind::kWorkspace) return std::optional<std::string>();
    const auto& map = s.map(kind);
    const auto it = map.find(key);
    if (it == map.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  });
}

Status bind_identity(const LibraryContext& library, IdentityKind kind, const fs::path& path,
                     const std::string& id, bool replace) {
  const std::string key = key_of(path);
  if (kind == IdentityKind::kWorkspace) return fail(IdentityStore::kUpdateMessage);
  // An identifier new to the store at a path that holds none only enters an entry: written like
  // any new identifier (journaled in a large store), so a first download of many items does not
  // rewrite the whole store for each.
  // A path that already holds `id` changes nothing either, and must not move the generation:
  // every download binds each item it applies, and a moved generation makes every identifier
  // looked up before (the listings', the snapshots') count as unknown again.
  bool entered = false;
  bool bound = false;
  const Status created = creating(library, [&](Session& s) -> Status {
    auto& map = s.map(kind);
    if (const auto it = map.find(key); it != map.end()) {
      // Another identifier is held here. Both flags stay false, and the second pass decides
      // between replacing and refusing.
      if (it->second != id) return {};
      bound = true;
      for (const auto& [other_key, other_id] : map) {
        if (other_id == id && other_key != key) bound = false;  // to be taken from the other
      }
      return {};
    }
    // If another path of this kind holds the identifier, giving it to this path would remove an
    // entry, which needs the pass that moves the generation.
    for (const auto& [other_key, other_id] : map) {
      if (other_id == id) return {};
    }
    map[key] = id;
    entered = true;
    const IdentityJournalEntry entry{kind, key, id};
    return s.save_created(std::span(&entry, 1));
  });
  // A failed save of a new entry also ends here, with its own text, and the second pass is not
  // tried.
  if (!created.ok() || entered || bound) return created;
  // The lock was released between the passes and another thread may have changed the map, so
  // everything is looked up again.
  return updating(library, [&](Session& s) -> Status {
    auto& map = s.map(kind);
    if (replace) {
      map.erase(key);
    } else if (const auto it = map.find(key); it != map.end()) {
      if (it->second == id) return {};
      return fail(kBindConflict);
    }
    // Example with replace: A holds 1, B holds 2, and B is to get 1. B's entry was erased above,
    // A's goes here because its value is 1, and the map ends with B holding 1 alone.
    erase_value(map, id);
    map[key] = id;
    return s.save();
  });
}

}  // namespace kestova
