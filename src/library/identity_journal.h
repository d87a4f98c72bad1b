// The identity journal: identifiers created since workspace-identities.json was last written
// whole, appended to workspace-identities.journal beside it, so that giving a thousand new notes
// their identifiers writes those thousand lines and not the whole store.
//
// The journal opens with the SHA-256 digest of the very bytes of the document file it extends;
// each later line enters one identifier. Reading it back (load_identity_store, which then writes
// the document whole again and drops the journal) applies the entries only when the document
// file still has that digest: a document written whole after the journal began already holds
// every entry of it, and a journal left behind by a crash between that write and the journal's
// removal is stale. A line cut short by a crash ends the journal there.
//
// Only the identity store calls these, under its lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/identity_store.h"

namespace kestova {

inline constexpr char kIdentityJournalFile[] = "workspace-identities.journal";

struct IdentityJournalEntry {
  IdentityKind kind = IdentityKind::kNote;  // folder, note or asset
  std::string key;
  std::string id;

  bool operator==(const IdentityJournalEntry&) const = default;
};

// The first line of a journal that extends the document file whose bytes have `digest`.
std::string identity_journal_header(std::string_view digest);

// The line of one entry.
std::string identity_journal_line(const IdentityJournalEntry& entry);

// The entries of the journal text `text` when its header names `digest`, up to the first line
// that is cut short or unreadable; nothing when the header is missing or names another digest.
std::optional<std::vector<IdentityJournalEntry>> parse_identity_journal(std::string_view text,
                                                                        std::string_view digest);

// Appends `bytes` (whole lines) to the journal of `data_dir` and flushes them to the disk;
// `start` empties the journal first. The system's text on failure.
Status append_identity_journal(const std::filesystem::path& data_dir, std::string_view bytes,
                               bool start);

}  // namespace kestova
