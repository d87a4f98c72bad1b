// Record queries and deletion through the CloudKit bridge: the bodies of fetch_records and
// delete_records of the CloudKit provider, and the reader of the query result file.
//
// A query does not answer through memory: the bridge writes the records to a result file
// "cloudkit-query-{uuid}.json" in the caller's folder (a new name for every attempt, so
// concurrent queries never share one), which is read and removed at once.
//
// Threads: any thread that may block; a query sleeps between its retries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/sync_provider.h"

namespace kestova {

// The records of a query result file: a JSON array of objects with "payloadJson" (or
// "payloadJSON"; required, a string), "assetPath", "entityId" (or "entityID"), "recordName" and
// "recordChangeTag" (strings; null or missing is absent); other keys are ignored whatever their
// value. A missing payload, a field given twice (under either of its names), a value of another
// type or a top level that is not an array fails the whole file with a reason.
Result<std::vector<CloudRecord>> parse_cloud_records(std::string_view text);

// Every record of `record_type` (of one workspace when given), in the bridge's order. A bridge
// failure is "CloudKit could not read {type} records: {message}"; when it is transient the query
// is tried again after 500 ms, then after 1 s (three calls at most). A result file that cannot
// be read answers the reader's text, one that cannot be parsed "CloudKit returned invalid record
// data: {reason}"; neither is retried. No result file of the call is left behind (when the file
// system allows the removal).
Result<std::vector<CloudRecord>> fetch_cloudkit_records(
    const std::filesystem::path& dir, const std::string& record_type,
    const std::optional<std::string>& workspace_id);

// The answer of notes_cloudkit_query_changes: {"changeToken": string, "changeTokenExpired":
// boolean, "records": [records as parse_cloud_records reads them, each with a string
// "recordType"], "deletedRecordNames": [strings]}. Anything else fails with a reason.
Result<RecordChanges> parse_record_changes(std::string_view text);

// What changed in the workspace since `change_token` (everything when it is empty), read as
// fetch_cloudkit_records reads a query: the same retries, result file and texts (those of a query
// of "Folder" records, the first type a workspace download reads).
Result<RecordChanges> fetch_cloudkit_record_changes(const std::filesystem::path& dir,
                                                    const std::string& workspace_id,
                                                    const std::string& change_token);

// Deletes the named records, 200 names per bridge call, in order; names that do not exist count
// as deleted. An empty list succeeds without a call. The first failed call ends the deletion
// with "CloudKit could not delete workspace records: {message}": earlier calls stay done and
// later names are not sent.
Status delete_cloudkit_records(const std::vector<std::string>& record_names);

}  // namespace kestova
