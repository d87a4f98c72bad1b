// Step 7 of applying a remote workspace: the attachments. Declared in remote_apply.h and
// remote_apply_steps.h.
#include <map>
#include <system_error>

#include "base/json_file.h"
#include "base/paths.h"
#include "download/remote_apply.h"
#include "download/remote_apply_steps.h"
#include "download/remote_items.h"
#include "download/remote_payloads.h"
#include "library/identity_store.h"
#include "library/own_writes.h"
#include "provider/cloudkit_upload.h"
#include "sync/payloads.h"

namespace kestova {

namespace {

constexpr char kAssetOutside[] = "CloudKit asset resolved outside its mapped workspace.";

// Records the file of attachment `id` at its place here as a change when it differs from what
// the store knows of it.
Status take_up_asset_on_disk(remote_apply::Context& context, const std::string& id) {
  auto path = path_for_identity(context.library, IdentityKind::kAsset, id);
  if (!path.ok()) return path.status();
  std::error_code ec;
  if (!*path || !lies_inside_root(context.root, **path) ||
      fs::symlink_status(**path, ec).type() != fs::file_type::regular) {
    return {};
  }
  return context.engine.record_asset_change(context.library, id, context.workspace_id, **path);
}

Status apply_asset_record(remote_apply::Context& context, const CloudRecord& record) {
  SyncRepository& store = context.engine.repository();
  auto header = parse_remote_sync_record(record);
  if (!header.ok()) return header.status();
  if (*header) {
    auto pending = store.has_pending_upload(kAssetEntity, **header);
    if (!pending.ok()) return pending.status();
    // The local change wins over the deletion; it goes up from the deletion's tag, or it would
    // meet the same conflict on every pass.
    if (*pending) return adopt_remote_change_tag_while_queued(store, kAssetEntity, record).status();
    auto before = path_for_identity(context.library, IdentityKind::kAsset, **header);
    std::error_code ec;
    const bool existed = before.ok() && *before && fs::exists(fs::symlink_status(**before, ec));
    auto removed =
        remove_local_synced_item(context.library, IdentityKind::kAsset, **header, context.root);
    if (!removed.ok()) return removed.status();
    if (!*removed) {
      context.debug("Ignored a file deletion outside the mapped workspace: " + **header + ".");
      return {};
    }
    if (existed) context.file_changed(**before);
    return forget_remote_deleted_item(context.engine, IdentityKind::kAsset, **header);
  }
  if (!record.asset_path) return fail("CloudKit returned an asset without its file data.");
  auto asset = read_remote_asset_payload(record.payload_json);
  if (!asset.ok()) return fail(kInvalidSyncRecord + asset.message());
  if (asset->workspace_id != context.workspace_id) return {};
  const auto keep_local_change = [&] {
    context.debug("Download skipped locally changed file " + asset->relative_path + ".");
    // The local change wins; it goes up from the server's version, not against it.
    return adopt_remote_change_tag_while_queued(store, kAssetEntity, record).status();
  };
  auto pending = store.has_pending_upload(kAssetEntity, asset->id);
  if (!pending.ok()) return pending.status();
  if (*pending) return keep_local_change();
  // An attachment added in a folder that this computer has moved since goes where it went.
  const auto placed = context.placed_here(asset->relative_path);
  auto resolved =
      resolve_workspace_relative_path(context.root, placed.value_or(asset->relative_path), false);
  if (!resolved.ok()) return resolved.status();
  if (remote_apply::is_settled(context.settled_assets, asset->id, record, *resolved)) return {};
  // A file changed here since the pass's snapshot (saved by another program while the pass ran)
  // is a local change too, recorded now as the snapshot would have, and kept.
  if (Status s = take_up_asset_on_disk(context, asset->id); !s.ok()) return s;
  pending = store.has_pending_upload(kAssetEntity, asset->id);
  if (!pending.ok()) return pending.status();
  if (*pending) return keep_local_change();
  if (has_extension(*resolved, "md")) return fail("CloudKit supplied a Markdown file as an asset.");
  std::error_code ec;
  if (!fs::is_regular_file(*record.asset_path, ec)) {
    return fail("CloudKit asset data is no longer available for import.");
  }
  const auto parent = path_parent(*resolved);
  if (!parent || parent->empty()) {
    return fail("CloudKit supplied an asset without a parent folder.");
  }
  if (Status s = check_path_fits(context.root, *resolved); !s.ok()) return s;
  if (Status s = remote_apply::refuse_link(*resolved); !s.ok()) return s;
  const bool folder_existed = fs::is_directory(*parent, ec);
  if (Status s = create_folders_inside_root(context.library, context.root, *parent, kAssetOutside,
                                            /*suppress=*/false);
      !s.ok()) {
    return s;
  }
  if (!folder_existed) context.folder_changed(*parent);
  auto known = path_for_identity(context.library, IdentityKind::kAsset, asset->id);
  if (!known.ok()) return known.status();
  if (*known && !paths_equal(**known, *resolved) && lies_inside_root(context.root, **known) &&
      fs::symlink_status(**known, ec).type() == fs::file_type::regular) {
    suppress_watch_events(context.library, **known);
    if (!fs::remove(**known, ec) && ec) return fail(error_text(ec));
    context.file_changed(**known);
  }
  auto bytes = read_file_bytes(*record.asset_path);
  if (!bytes.ok()) return bytes.status();
  auto aside = remote_apply::move_aside_other_item(context, IdentityKind::kAsset, asset->id,
                                                   *resolved, *bytes);
  if (!aside.ok()) return aside.status();
  // Whole: the write checks that the file still holds it right before replacing it.
  auto current = read_file_bytes(*resolved);
  if (!current.ok() || *current != *bytes) {
    const std::optional<std::string> seen =
        current.ok() ? std::optional<std::string>(std::move(*current)) : std::nullopt;
    if (Status s = remote_apply::write_item_file(context, *resolved, *bytes, seen); !s.ok()) {
      return s;
    }
  }
  const fs::path canonical = fs::canonical(*resolved, ec);
  if (ec) return fail(error_text(ec));
  if (!path_starts_with(canonical, context.root)) return fail(kAssetOutside);
  if (Status s = reconcile_remote_item(context.engine, context.library, IdentityKind::kAsset,
                                       asset->id, canonical);
      !s.ok()) {
    return s;
  }
  if (Status s =
          store.record_remote_entity(kAssetEntity, asset->id, context.workspace_id, canonical,
                                     record.payload_json, record.record_change_tag);
      !s.ok() || !placed) {
    return s;
  }
  return context.engine.record_asset_change(context.library, asset->id, context.workspace_id,
                                            canonical);
}

}  // namespace

std::vector<CloudRecord> parse_remote_asset_record(const std::string& workspace_id,
                                                   std::vector<CloudRecord> records,
                                                   std::vector<SkippedRecord>* skipped) {
  std::map<std::string, CloudRecord> held;
  for (CloudRecord& record : records) {
    json payload;
    try {
      payload = json::parse(record.payload_json);
    } catch (const json::exception& e) {
      skipped->push_back({skipped_record_name(record),
                          std::string("CloudKit supplied invalid asset data: ") + e.what()});
      continue;
    }
    std::optional<std::string> id;
    if (payload.is_object() && payload.contains("id") && payload["id"].is_string()) {
      id = payload["id"].get<std::string>();
    } else {
      id = record.entity_id;
    }
    if (!id) {
      skipped->push_back(
          {skipped_record_name(record), "CloudKit supplied an asset without an ID."});
      continue;
    }
    const std::string expected = "asset:" + workspace_id + ":" + *id;
    const auto it = held.find(*id);
    if (it == held.end()) {
      held.emplace(*id, std::move(record));
    } else if (record.record_name == expected && it->second.record_name != expected) {
      it->second = std::move(record);
    }
  }
  std::vector<CloudRecord> out;
  out.reserve(held.size());
  for (auto& [id, record] : held) out.push_back(std::move(record));
  return out;
}

bool file_differs_from_bytes(const fs::path& path, std::string_view bytes) {
  // A file larger than the bytes differs without being read whole.
  auto current = read_file_bytes(path, bytes.size());
  return !current.ok() || *current != bytes;
}

namespace remote_apply {

void apply_assets(Context& context) {
  auto fetched = workspace_records(context, "Asset");
  if (!fetched.ok()) {
    context.errors.push_back(fetched.message());
    return;
  }
  std::vector<SkippedRecord> unreadable;
  auto records = parse_remote_asset_record(context.workspace_id, std::move(*fetched), &unreadable);
  for (SkippedRecord& record : unreadable) {
    context.skip(std::move(record.record), std::move(record.reason), false);
  }
  const size_t n = records.size();
  for (size_t i = 1; i <= n; ++i) {
    if (i % 5 == 0 || i == 1 || i == n) {
      context.progress("Downloading attachment " + std::to_string(i) + " of " + std::to_string(n) +
                       "…");
    }
    const CloudRecord& record = records[i - 1];
    if (Status s = apply_asset_record(context, record); !s.ok()) {
      // A record that cannot be read is skipped and shown, as a note's is; one without its file
      // (not uploaded yet, or one the container would not hand out) ends the pass partially
      // completed, and the next pass tries it again.
      if (s.message().starts_with(kInvalidSyncRecord)) {
        context.skip(skipped_record_name(record), s.message(), false);
      } else {
        context.errors.push_back("Attachment " + record.entity_id.value_or("") + ": " +
                                 s.message());
      }
    }
  }
}

}  // namespace remote_apply

}  // namespace kestova
