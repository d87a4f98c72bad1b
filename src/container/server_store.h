// The container on a PostgreSQL server, for computers that sync with each other: the same records,
// change feed, subscriptions and immutable assets as the folder container (container_store.h),
// in tables that the program makes on first use.
//
// Privacy: each user connects as a role of their own, and the tables live in a schema named after
// that role (made by the role, so only it and superusers may use them); the connection's search
// path holds that schema alone. Two users on one database never see each other's records.
//
// Schema: versioned migrations, run in one transaction by the first connection that finds the
// schema older than this build; a schema newer than the build is refused with a clear error, when
// connecting and also on a connection that was open when a newer build migrated the schema (the
// first statement that no longer fits the schema finds it so).
//
// Writes: one transaction per write, which first takes an advisory lock of the role, so that the
// role's writers run one after another (the change tag check and the save cannot interleave, and
// the change feed's numbers grow in the order of the commits). A commit notifies the role's
// channel (kestova_ and the md5 of the role name) so that the role's other computers hear of it
// through LISTEN at once (notifications.h). The statements of a write are sent together: the
// look-up with the transaction's start, the save with the commit; an upsert is one prepared call
// of a function of the schema that does all of it, so that it costs a single exchange with the
// server (an asset's bytes, up to a megabyte, go with it as a parameter; a larger asset is sent
// only after a look-up that calls for a save). Every transaction is a ServerTransaction
// (server_connection.h), which rolls back whatever was not committed.
//
// Assets: the bytes are stored once in the database (bytea) and never changed; a query hands the
// app a file, written once into a private local cache (mode 0700, files read-only) named after the
// container's identity: $XDG_CACHE_HOME/kestova/cloudkit-assets/{id}/. A read now and then prunes
// the cache: a file whose asset no record names any more is marked (".retired-{id}") and goes an
// hour later, as the folder container keeps a file a save stopped using, so that a reader holding
// its path can still read it.
//
// Threads: as container_store.h (connections are pooled per process and URI).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "container/record_store.h"

namespace kestova::cloudkit {

// The schema version this build makes and reads.
inline constexpr int kServerSchemaVersion = 3;

// Assets up to this size travel with the upsert's look-up, in its one exchange with the server,
// even when the look-up then finds them stored already; larger ones are sent only once a look-up
// called for a save, which costs an exchange more but never that many bytes for nothing.
inline constexpr uintmax_t kServerAssetBytesSentWithLookUp = 1 << 20;

// The notification channel of the connected role (an SQL expression).
inline constexpr char kServerChannelSql[] = "'kestova_' || md5(current_user::text)";

StoreResult<std::unique_ptr<StoreSession>> open_server_store(const std::string& uri,
                                                             const Deadline& deadline);

// Prunes the local asset cache of the container the URI names (reads do it now and then by
// themselves): files that no record names any more go an hour after a prune first found them so.
StoreStatus prune_server_asset_cache(const std::string& uri, const Deadline& deadline);

// The local folder where the assets of the container with this identity are handed out.
std::filesystem::path server_asset_cache(const std::string& container_id);

}  // namespace kestova::cloudkit
