/*
 * Opens a store session on a server or in a folder, as the container location says.
 */
#include "icloud/bridge/record_store.h"

#include "icloud/bridge/container_store.h"
#include "icloud/bridge/server_store.h"

namespace kestova::cloudkit {

StoreStatus open_store(const ContainerLocation& container, const Deadline& deadline,
                       std::unique_ptr<StoreSession>& session) {
  if (container.is_server()) return open_server_store(container.server_uri, deadline, session);
  std::unique_ptr<ContainerSession> folder;
  if (auto failed = ContainerSession::open(container.folder, deadline, folder)) return failed;
  // Assigned only after the open succeeded, so a failed folder leaves `session` as it was.
  session = std::move(folder);
  return std::nullopt;
}

}  // namespace kestova::cloudkit
