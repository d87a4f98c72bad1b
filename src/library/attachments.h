// Images and other files that notes link to: copying a file in beside a note, deleting one,
// resolving and describing one, and dragging an image out of the window. Every operation starts
// from what the page knows, the note's path and the reference as the note writes it, and turns
// the pair into a checked path with resolve_note_asset, which the asset URI schemes use too.
//
// Nothing here records identities or sync changes, nor marks its writes as the application's own:
// a copy or removal asks for a background sync pass with a rescan, which picks the change up.
//
// Threads: any thread, except start_external_image_drag (main thread: it works the window). No
// lock is held; scheduling the sync pass takes the slot's mutex briefly.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "library/library_context.h"
#include "library/records.h"
#include "library/sync_services.h"

namespace kestova {

namespace fs = std::filesystem;

// The image types that the image-only operations accept, without the dot.
inline constexpr std::array<std::string_view, 8> kAttachmentImageExtensions = {
    "apng", "avif", "gif", "jpg", "jpeg", "png", "svg", "webp"};

// True when one entry equals `extension`, ASCII letters compared without case.
bool contains_extension_ignore_case(std::span<const std::string_view> extensions,
                                    std::string_view extension);

// The file a note's reference names, as a path proven to lie in a configured root, the
// recently-deleted folder or the tutorial folder (any of them, not only the note's own). The
// source is percent-decoded once and, unless absolute, taken from the note's folder; a "?" or
// "#" in it is part of the name. Neither the note nor the file need exist.
//
// Errors, in order: "Only local attachment files are supported." (a blank source, one holding
// "://" or starting with "data:"); the note path's resolution error; "Invalid note path.";
// the file's resolution error ("Invalid path.", "Path is outside the configured folders." or a
// system text: a "..", or a symbolic link, that leads out is refused here); with `image_only`,
// "Unsupported image type." unless the extension is one of kAttachmentImageExtensions.
Result<fs::path> resolve_note_asset(const fs::path& data_dir, const AttachmentRequest& request,
                                    bool image_only);

// Copies `source_path` (any file on disk) into the folder `folder_name` beside the note, under a
// free name (the source's own, else "name 2.ext" and so on; never over another file), creating
// the folder when needed. The folder name is trimmed, "/", ":", "\" and NUL become "-", runs of
// white space one space; blank, "." and ".." mean "images" with `image`, "attachments" without.
// The folder must resolve inside the configured folders before anything is created.
//
// Errors, in order: the note path's resolution error; the source's canonicalisation error;
// "Only files can be attached to notes."; with `image`, "Unsupported image type."; "Invalid
// note path."; the folder's resolution error; the folder creation error; "Invalid attachment
// path." (the folder resolves outside the note's folder, through a symbolic link); the copy
// error. Folders created before a failure stay.
Result<AttachmentCopyResult> copy_into_note_folder(const fs::path& data_dir,
                                                   const AttachmentCopyRequest& request,
                                                   bool image);

// Writes an image that no file on disk holds (the page's bytes of a pasted image) into the image
// folder beside the note, as copy_into_note_folder copies an image there: the same folder rule
// and checks, a free name ("image.png", else "image 2.png" and so on; never over another file)
// and the same link. The file name is trimmed and "/", ":", "\" and NUL become "-".
//
// Errors, in order: the note path's resolution error; "Unsupported image type." (the name has no
// extension of kAttachmentImageExtensions); "The image is empty."; "The data is not an image."
// (the bytes do not begin as any of those types does); then those of copy_into_note_folder from
// "Invalid note path." on, the write error in place of the copy error. Nothing is written
// outside the folder beside the note.
Result<AttachmentCopyResult> save_image_into_note_folder(const fs::path& data_dir,
                                                         const ImageSaveRequest& request);

// Removes the file resolve_note_asset names; a file that is not there is no error. Errors:
// those of resolve_note_asset; "Markdown notes cannot be deleted as attachments."; the removal
// error (a folder is never removed).
Status delete_note_asset(const fs::path& data_dir, const AttachmentRequest& request, bool image);

// The commands. The copies, the saved image and the deletions, once they succeed, ask for a
// background sync pass with a rescan in 5 seconds through `sync_slot` (the background-sync slot of
// the watcher state).
Result<AttachmentCopyResult> copy_image_to_note_folder(
    const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
    const std::shared_ptr<BackgroundSyncSlot>& sync_slot, const AttachmentCopyRequest& request);
Result<AttachmentCopyResult> copy_attachment_to_note_folder(
    const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
    const std::shared_ptr<BackgroundSyncSlot>& sync_slot, const AttachmentCopyRequest& request);
Result<AttachmentCopyResult> save_image_to_note_folder(
    const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
    const std::shared_ptr<BackgroundSyncSlot>& sync_slot, const ImageSaveRequest& request);
// Always true on success.
Result<bool> delete_image_file(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                               const std::shared_ptr<BackgroundSyncSlot>& sync_slot,
                               const AttachmentRequest& request);
Result<bool> delete_attachment_file(const std::shared_ptr<AppHandle>& app,
                                    const LibraryContext& library,
                                    const std::shared_ptr<BackgroundSyncSlot>& sync_slot,
                                    const AttachmentRequest& request);

// The resolved path as text (ill-formed UTF-8 replaced). The file need not exist.
Result<std::string> resolve_attachment_path(const LibraryContext& library,
                                            const AttachmentRequest& request);

// Name, size and, for a regular file whose audio tags hold a picture, the cover as a data URL.
// Errors: those of resolve_note_asset, then the metadata error (a missing file fails here).
Result<AttachmentFileInfo> get_attachment_file_info(const LibraryContext& library,
                                                    const AttachmentRequest& request);

// Starts dragging the image out of `window` and answers true without waiting for the drop.
// Errors: those of resolve_note_asset (image only), the canonicalisation error (a missing file),
// "Image file not found." (not a regular file). A drag that cannot start is reported on standard
// error as "Failed to start native image drag: {}" and still answers true.
// REQUIRES: main thread.
Result<bool> start_external_image_drag(WindowHandle& window, const LibraryContext& library,
                                       const AttachmentRequest& request);

}  // namespace kestova
