#include "container/record_store.h"

#include "container/container_store.h"
#include "container/server_store.h"

namespace kestova::cloudkit {

namespace {

// The most digits a feed position may have: every number of 18 digits fits in an int64_t, so
// reading one can never overflow.
constexpr size_t kMaxFeedPositionDigits = 18;

}  // namespace

std::optional<int64_t> feed_position_after(const std::string& since, const std::string& instance,
                                           int64_t head, int64_t oldest) {
  if (since.empty()) return std::nullopt;
  const size_t colon = since.rfind(':');
  int64_t seq = -1;
  if (colon != std::string::npos && since.compare(0, colon, instance) == 0 &&
      since.size() > colon + 1 && since.size() - colon - 1 <= kMaxFeedPositionDigits &&
      since.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    seq = std::stoll(since.substr(colon + 1));
  }
  // Every change after `seq` must still be in the feed (it is pruned from the oldest end).
  if (seq >= 0 && seq <= head && (seq == head || oldest <= seq + 1)) return seq;
  return std::nullopt;
}

StoreStatus open_store(const ContainerLocation& container, const Deadline& deadline,
                       std::unique_ptr<StoreSession>& session) {
  if (container.is_server()) return open_server_store(container.server_uri, deadline, session);
  std::unique_ptr<ContainerSession> folder;
  if (auto failed = ContainerSession::open(container.folder, deadline, folder)) return failed;
  session = std::move(folder);
  return std::nullopt;
}

}  // namespace kestova::cloudkit
