#include "download/note_plan.h"

#include <algorithm>

#include "base/json_file.h"
#include "sync/payloads.h"

namespace kestova {

PendingNote read_pending_note(const PendingSyncChange& change) {
  PendingNote out;
  const json queued = json::parse(change.payload_json, nullptr, false);
  out.deletes = is_deletion_payload(queued);
  out.updated_at_ms = change.updated_at_ms;
  out.queued_path = payload_string(queued, "relativePath");
  out.queued_content = payload_string(queued, "content");
  if (change.remote_payload_json) {
    const json confirmed = json::parse(*change.remote_payload_json, nullptr, false);
    out.confirmed = PendingNote::Confirmed{payload_string(confirmed, "revisionId"),
                                           payload_string(confirmed, "relativePath"),
                                           payload_string(confirmed, "content")};
  }
  return out;
}

std::optional<json> plan_outranking_deletion(json queued, const json& deletion, int64_t now_ms,
                                             std::string new_revision_id) {
  if (is_deletion_payload(queued)) return std::nullopt;
  if (!queued.is_object() || !queued.contains("revisionId")) return std::nullopt;
  int64_t deleted_at = payload_time(deletion, "deletedAtMs");
  if (deleted_at == 0) deleted_at = payload_time(deletion, "revisionCreatedAtMs");
  if (payload_time(queued, "revisionCreatedAtMs") > deleted_at) return std::nullopt;
  queued["revisionId"] = std::move(new_revision_id);
  queued["revisionCreatedAtMs"] = std::max(now_ms, deleted_at + 1);
  return queued;
}

std::string plan_note_place(const std::string& record_path, const std::vector<DivergentHead>& heads,
                            const std::optional<PendingNote>& pending) {
  std::string place = record_path;
  for (const DivergentHead& head : heads) {
    if (head.base_relative_path && record_path == *head.base_relative_path && head.relative_path &&
        *head.relative_path != record_path) {
      place = *head.relative_path;
      break;
    }
  }
  if (pending && !pending->deletes && pending->confirmed) {
    const std::string& confirmed = pending->confirmed->relative_path;
    const std::string& moved_to = pending->queued_path;
    if (!confirmed.empty() && place == confirmed && !moved_to.empty() && moved_to != confirmed) {
      place = moved_to;
    }
  }
  return place;
}

NotePlan plan_note_text(const std::optional<PendingNote>& pending, const IncomingNote& incoming,
                        std::string_view local) {
  if (!pending) return {NoteStep::kApply, std::nullopt};
  if (pending->deletes) {
    // The deletion here removed the revision last confirmed here. An edit it had not seen (any
    // other revision, or heads still to merge) wins however old it is, as an edit waiting on
    // the other computer wins over this deletion there: which of the two reaches iCloud first
    // must not decide whether the edit survives.
    const bool seen = pending->confirmed && !incoming.has_divergent_heads &&
                      pending->confirmed->revision_id == incoming.revision_id;
    if (seen && pending->updated_at_ms >= incoming.created_at_ms) {
      return {NoteStep::kKeepLocal, std::nullopt};
    }
    return {NoteStep::kRestore, std::nullopt};
  }
  // A change made here from a revision that carries a conflict resolves it, even when it keeps
  // the text that revision holds: it goes up, or the conflict would come back with that revision.
  if (incoming.carries_conflict && pending->confirmed && !incoming.has_divergent_heads &&
      pending->confirmed->revision_id == incoming.revision_id) {
    return {NoteStep::kKeepLocal, std::nullopt};
  }
  // A queued move or rename keeps the text: it is not in iCloud until the path is too.
  const bool same_place = pending->queued_path == incoming.record_path;
  if (local == incoming.text && same_place) return {NoteStep::kConfirmLocal, std::nullopt};
  if (pending->updated_at_ms >= incoming.created_at_ms) return {NoteStep::kKeepLocal, std::nullopt};
  const std::string base = pending->merge_base  ? *pending->merge_base
                           : pending->confirmed ? pending->confirmed->content
                                                : std::string();
  return {NoteStep::kMergeWithLocal, merge_note_text(base, local, incoming.text)};
}

}  // namespace kestova
