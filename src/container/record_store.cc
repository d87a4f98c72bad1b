/*
 * Holds the parts of a record store that do not depend on where the records live. An upsert runs
 * in one write transaction: it looks the record up, lets upsert_verdict choose, then saves and
 * commits only on kSave. The change tag found in that transaction is compared with the one the
 * caller last saw, which keeps one writer from overwriting another unnoticed. A feed position is
 * accepted only while its container and range still match. open_store picks the implementation,
 * and callers hold it through the StoreSession interface.
 */
#include "container/record_store.h"

#include <nlohmann/json.hpp>

#include "container/container_store.h"
#include "container/server_store.h"

namespace kestova::cloudkit {

namespace {

// Two payloads of one attachment: the same file at the same place, whatever else they say.
bool same_asset_payload(const std::string& stored, const std::string& local) {
  using nlohmann::json;
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // check below answers false instead of throwing.
  const json a = json::parse(stored, nullptr, false);
  const json b = json::parse(local, nullptr, false);
  if (!a.is_object() || !b.is_object()) return false;
  for (const char* key : {"workspaceId", "relativePath", "contentSha256"}) {
    auto x = a.find(key);
    auto y = b.find(key);
    // A key missing on either side counts as a difference: two payloads that both lack
    // contentSha256 do not match.
    if (x == a.end() || y == b.end() || *x != *y) return false;
  }
  return true;
}

// The most digits a feed position may have: every number of 18 digits fits in an int64_t, so
// reading one can never overflow.
constexpr size_t kMaxFeedPositionDigits = 18;

}  // namespace

UpsertVerdict upsert_verdict(const std::optional<StoredRecord>& existing,
                             const UpsertRequest& request) {
  if (!existing) return UpsertVerdict::kSave;
  const std::string& payload = request.fields.payload;
  // Tested before the tags, so repeating a save that already went through answers kAlreadyStored
  // even when the caller's tag is old.
  if (existing->payload && (*existing->payload == payload ||
                            (request.asset && same_asset_payload(*existing->payload, payload)))) {
    return UpsertVerdict::kAlreadyStored;
  }
  // An empty base tag means the caller believes the record new, yet it exists: that is a conflict
  // whatever the stored tag is.
  if (request.base_tag.empty() || request.base_tag != existing->change_tag) {
    return UpsertVerdict::kConflict;
  }
  return UpsertVerdict::kSave;
}

StoreResult<std::set<std::string>> StoreSession::subscription_ids(const Deadline& deadline) {
  read_before(deadline);
  auto all = subscriptions();
  if (!all.ok()) return all.error();
  std::set<std::string> ids;
  for (auto& entry : *all) {
    if (!entry.id.empty()) ids.insert(std::move(entry.id));
  }
  return ids;
}

Result<UpsertOutcome, UpsertError> StoreSession::upsert(const UpsertRequest& request,
                                                        const Deadline& deadline) {
  const auto looking_up = [](const StoreError& failure) { return UpsertError{failure, false}; };
  const auto saving = [](const StoreError& failure) { return UpsertError{failure, true}; };
  if (auto begun = begin_write(deadline); !begun.ok()) return looking_up(begun.error());
  auto found = find_record(request.record_name);
  if (!found.ok()) return looking_up(found.error());
  UpsertOutcome outcome;
  outcome.existing = std::move(*found);
  outcome.verdict = upsert_verdict(outcome.existing, request);
  // Nothing to write: the transaction ends with the session.
  if (outcome.verdict != UpsertVerdict::kSave) return outcome;
  const Deadline save_deadline;
  if (request.before_save) {
    if (auto hooked = request.before_save(save_deadline); !hooked.ok()) {
      return saving(hooked.error());
    }
  }
  auto saved =
      save_record(request.record_type, request.record_name, outcome.existing, request.fields);
  if (!saved.ok()) return saving(saved.error());
  outcome.change_tag = std::move(*saved);
  if (auto committed = commit(); !committed.ok()) return saving(committed.error());
  return outcome;
}

std::optional<int64_t> feed_position_after(const std::string& since, const std::string& instance,
                                           int64_t head, int64_t oldest) {
  if (since.empty()) return std::nullopt;
  const size_t colon = since.rfind(':');
  int64_t seq = -1;
  // For the instance "a:b", the position "a:b:42" splits at the last colon into "a:b" and 42. With
  // head at 50, `oldest` may then be at most 43. A position such as "a:b:" or "a:b:4x" leaves seq
  // at -1, which the range check refuses.
  if (colon != std::string::npos && since.compare(0, colon, instance) == 0 &&
      since.size() > colon + 1 && since.size() - colon - 1 <= kMaxFeedPositionDigits &&
      since.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    seq = std::stoll(since.substr(colon + 1));
  }
  // Every change after `seq` must still be in the feed (it is pruned from the oldest end).
  if (seq >= 0 && seq <= head && (seq == head || oldest <= seq + 1)) return seq;
  return std::nullopt;
}

StoreResult<std::unique_ptr<StoreSession>> open_store(const ContainerLocation& container,
                                                      const Deadline& deadline) {
  if (container.is_server()) return open_server_store(container.server_uri, deadline);
  auto folder = ContainerSession::open(container.folder, deadline);
  if (!folder.ok()) return folder.error();
  return std::unique_ptr<StoreSession>(std::move(*folder));
}

}  // namespace kestova::cloudkit
