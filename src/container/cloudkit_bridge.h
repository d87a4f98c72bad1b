/* The CloudKit bridge: the only door from the back end to the remote record store, as plain C
 * functions. Here the store is a local container folder named by the environment variable
 * KESTOVA_CLOUDKIT_CONTAINER (one SQLite database in WAL mode, immutable asset files and a
 * change feed); two data folders that name the same container see each other's records and
 * change notifications. Callers depend only on these functions, so a server-backed container can
 * take the folder's place without touching them.
 *
 * Conventions shared by every function but notes_cloudkit_is_available:
 * - Strings are NUL-terminated UTF-8; a null pointer counts as the empty string.
 * - The result is 0 done, 1 error or refusal (the reason in the message buffer), 2 no answer
 *   within the deadline (a text beginning "CloudKit did not respond within 30 seconds"), or 3 the
 *   store already holds exactly this payload (upserts only; the buffer holds its change tag).
 * - The last two parameters are a caller-owned buffer and its size. Text is written as snprintf
 *   "%s" would (at most size - 1 bytes, then NUL, cut without regard to UTF-8 boundaries);
 *   nothing is written when the pointer is null or the size 0; a missing or ill-formed text is
 *   written as "Unknown CloudKit error.". The buffer is never cleared, so callers pass a
 *   zero-filled one. The upserts need a non-null buffer of at least one byte.
 * - Each operation waits at most 30 seconds for the store (a lock held by another process past
 *   a busy timeout below that deadline counts as no answer). Nothing is retried inside the bridge.
 *
 * Threads: every function may be called from any thread that may block, concurrently. */
#ifndef KESTOVA_ICLOUD_BRIDGE_CLOUDKIT_BRIDGE_H_
#define KESTOVA_ICLOUD_BRIDGE_CLOUDKIT_BRIDGE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The answers of every function but notes_cloudkit_is_available (see the conventions above). */
enum {
  NOTES_CLOUDKIT_DONE = 0,
  NOTES_CLOUDKIT_FAILED = 1,
  NOTES_CLOUDKIT_TIMED_OUT = 2,
  NOTES_CLOUDKIT_ALREADY_STORED = 3
};

/* Whether this process may use the program's container: KESTOVA_CLOUDKIT_CONTAINER is set and
 * names a folder that exists or can be made (mode 0700). Answers at once. */
bool notes_cloudkit_is_available(void);

/* Creates or updates one record of the given type and name. Refuses with the conflict text when
 * the stored record holds another payload and `base_change_tag` is not its current tag; answers
 * 3 with the stored tag when the payload is already stored; otherwise saves and answers 0 with
 * the new change tag. The check and the save are one transaction: of two concurrent writers
 * from the same base, exactly one wins. */
uint8_t notes_cloudkit_upsert(const char* container_identifier, const char* record_type,
                              const char* record_name, const char* entity_identifier,
                              const char* workspace_identifier, const char* payload_json,
                              const char* base_change_tag, int64_t revision, int64_t updated_at_ms,
                              char* message, size_t message_size);

/* As notes_cloudkit_upsert for an `Asset` record whose `file` carries the bytes of the file at
 * `file_path` (copied into the container as a new file that never changes afterwards). A null
 * payload counts as "{}". Payloads that agree in "workspaceId", "relativePath" and
 * "contentSha256" count as already stored. */
uint8_t notes_cloudkit_upsert_asset(const char* container_identifier, const char* record_name,
                                    const char* entity_identifier, const char* workspace_identifier,
                                    const char* payload_json, const char* file_path,
                                    const char* base_change_tag, int64_t revision,
                                    int64_t updated_at_ms, char* message, size_t message_size);

/* Deletes the records named by a JSON array of non-empty strings, all in one transaction; names
 * that do not exist count as deleted. */
uint8_t notes_cloudkit_delete_records(const char* container_identifier,
                                      const char* record_names_json, char* message,
                                      size_t message_size);

/* Writes every record of the type (of the one workspace, when one is given), in creation order,
 * to `output_path` as a compact JSON array of objects with the keys "payloadJson",
 * "recordName", "entityId", "recordChangeTag" and "assetPath" (empty values left out). The file
 * is replaced atomically and only on success. */
uint8_t notes_cloudkit_query(const char* container_identifier, const char* record_type,
                             const char* workspace_identifier, const char* output_path,
                             char* message, size_t message_size);

/* Writes what changed in the workspace (records of every type) since `change_token`, a token an
 * earlier call answered, to `output_path` as a compact JSON object:
 *   {"changeToken": "...", "changeTokenExpired": false, "records": [...], "deletedRecordNames": [...]}
 * "records" holds the records written since the token that belong to the workspace now, in
 * creation order, each with the keys of notes_cloudkit_query and "recordType"; a name in
 * "deletedRecordNames" no longer belongs to the workspace (deleted, or moved to another), or was
 * deleted and made again (then it is among "records" too, after every older record). "changeToken"
 * names this answer, for the next call. With an empty token, or one this container cannot answer
 * from (another container's, or older than the history it keeps; then "changeTokenExpired" is
 * true), "records" holds every record of the workspace and the caller starts over from it. The
 * file is replaced atomically and only on success. */
uint8_t notes_cloudkit_query_changes(const char* container_identifier,
                                     const char* workspace_identifier, const char* change_token,
                                     const char* output_path, char* message, size_t message_size);

/* Installs the change-notification handler on the main thread (through the application delegate
 * that the application installed, see notifications.h) and stores `callback`, which is then
 * called on the main thread once per burst of changes that another process made to records with
 * a subscription. 0 registered, 1 refused. */
uint8_t notes_cloudkit_register_for_remote_notifications(void (*callback)(void), char* message,
                                                         size_t message_size);

/* Makes sure the container holds the program's query subscription for each record type, adding
 * only the missing ones in one save; existing ones are never changed. */
uint8_t notes_cloudkit_ensure_subscriptions(const char* container_identifier, char* message,
                                            size_t message_size);

#ifdef __cplusplus
}
#endif

#endif /* KESTOVA_ICLOUD_BRIDGE_CLOUDKIT_BRIDGE_H_ */
