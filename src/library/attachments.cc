/*
 * Resolves the files that notes refer to, and copies, saves, deletes and describes them. The
 * note's path and the references in it go through resolve_notes_path, mostly by way of
 * resolve_note_asset, before the file system is changed. Copying and saving first check their
 * input, then prepare a folder beside the note, write the file there and build the link relative
 * to the note. The command functions near the end wrap this work and ask for a background sync
 * only when it succeeded; the lookups and the drag ask for none.
 */
#include "library/attachments.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/regex.h"
#include "base/utf8.h"
#include "library/cover_art.h"
#include "library/file_names.h"
#include "library/links.h"
#include "library/roots.h"
#include "library/sync_services.h"

namespace kestova {
namespace {

bool is_blank(std::string_view text) {
  // Compiled on the first call and never destroyed, so it stays usable while other static objects
  // are torn down at exit. The pattern also matches empty text.
  static const Regex& kBlank = *new Regex(R"(^\s*$)");
  return kBlank.is_match(text);
}

bool has_image_extension(const fs::path& path) {
  const auto extension = path_extension(path);
  // The extension is compared only once it is known to be UTF-8; a name without an extension is no
  // image.
  return extension && is_valid_utf8(*extension) &&
         contains_extension_ignore_case(kAttachmentImageExtensions, *extension);
}

// The folder name as the page gave it, made into one plain name of a folder beside the note.
std::string clean_folder_name(const std::string& requested, bool image) {
  static const Regex& kEdgeSpace = *new Regex(R"(^\s+|\s+$)");
  static const Regex& kInnerSpace = *new Regex(R"(\s+)");
  const std::string fallback = image ? "images" : "attachments";

  std::string name = kEdgeSpace.replace_all(requested, [](const Regex::Match&) { return ""; });
  if (name.empty()) return fallback;
  // Separators are replaced rather than split on, so the result stays one level deep: "my/pics"
  // becomes "my-pics" and "../x" becomes "..-x".
  for (char& c : name) {
    if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '-';
  }
  // Runs after the trim, so only inner runs of white space are left, and each becomes one space.
  name = kInnerSpace.replace_all(name, [](const Regex::Match&) { return " "; });
  // Only one plain name may stand here: the folder must stay beside the note.
  if (name == "." || name == ".." || fs::path(name).is_absolute()) return fallback;
  return name;
}

// A file name as the page gave it, made into one plain name beside the others: trimmed, with
// "/", ":", "\\" and NUL as "-"; empty when only dots (or nothing) are left, or it is no UTF-8.
std::string clean_file_name(const std::string& requested) {
  static const Regex& kEdgeSpace = *new Regex(R"(^\s+|\s+$)");
  std::string name = kEdgeSpace.replace_all(requested, [](const Regex::Match&) { return ""; });
  for (char& c : name) {
    if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '-';
  }
  // The dots test also catches the empty name, since nothing but dots is found in it.
  if (name.find_first_not_of('.') == std::string::npos || !is_valid_utf8(name)) return "";
  return name;
}

// Whether `bytes` begin as a file of one of the types of kAttachmentImageExtensions does (an
// animated PNG as a PNG; SVG as markup holding an "<svg" element near its start).
bool looks_like_image(std::string_view bytes) {
  const auto at = [&](size_t offset, std::string_view magic) {
    // The length test comes first because substr throws for an offset past the end; data shorter
    // than offset plus signature simply does not match, so "WEBP" at 8 needs at least 12 bytes.
    return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
  };
  if (at(0, "\x89PNG\r\n\x1A\n") || at(0, "\xFF\xD8\xFF") || at(0, "GIF87a") || at(0, "GIF89a")) {
    return true;
  }
  // Bytes 4 to 7 of a RIFF file hold its size and differ from file to file, so they are skipped.
  if (at(0, "RIFF") && at(8, "WEBP")) return true;
  // The box size fills the first four bytes; the box type and the brand follow from offset 4.
  if (at(4, "ftypavif") || at(4, "ftypavis")) return true;
  // SVG has no fixed signature: the first character that is not white space must be "<", and
  // "<svg" must occur whole within the first 4096 bytes, which leaves room for an XML declaration
  // or comments before it.
  const std::string_view head = bytes.substr(0, 4096);
  const size_t first = head.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && head[first] == '<' &&
         head.find("<svg") != std::string_view::npos;
}

// The folder `folder_name` beside the note (see copy_into_note_folder), created when missing
// and proven to lie inside the note's folder.
Result<fs::path> attachment_folder(const fs::path& data_dir, const fs::path& note_folder,
                                   const std::string& folder_name, bool image) {
  const fs::path wanted_folder = note_folder / clean_folder_name(folder_name, image);
  // Resolved before anything is made, so that a symbolic link beside the note cannot lead the
  // folder creation out of the configured folders; resolved again once it exists.
  auto checked = resolve_notes_path(data_dir, path_text(wanted_folder));
  if (!checked.ok()) return checked.error();
  std::error_code ec;
  fs::create_directories(wanted_folder, ec);
  if (ec) return fail(error_text(ec));
  auto folder = resolve_notes_path(data_dir, path_text(wanted_folder));
  if (!folder.ok()) return folder.error();
  // Only a symbolic link in place of the folder can take it elsewhere; refused before writing,
  // so that no stray file is left behind.
  if (!path_starts_with(*folder, note_folder)) return fail("Invalid attachment path.");
  return folder;
}

// The link to `target` from the note's folder, and its file name.
Result<AttachmentCopyResult> copy_result(const fs::path& target, const fs::path& note_folder) {
  // With the note in N and the target N/images/a.png, the relative part is images/a.png. A target
  // outside the note's folder has no such part and is refused.
  const auto relative = path_strip_prefix(target, note_folder);
  if (!relative) return fail("Invalid attachment path.");
  const auto file_name = path_file_name(target);
  return AttachmentCopyResult{
      .markdown_path = encode_link_path(relative->native()),
      .file_name = file_name && is_valid_utf8(*file_name) ? *file_name : std::string(),
  };
}

void schedule_sync(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                   const std::shared_ptr<BackgroundSyncSlot>& sync_slot) {
  // A library without a sync engine still carries out its file commands; only the request is
  // skipped.
  if (library.sync == nullptr) return;
  library.sync->schedule_background_sync_after(library, app, sync_slot, /*scan_local_folders=*/true,
                                               kLocalChangeDelay, kLocalChangeQueued);
}

// Shared by the two copy commands. A failed copy requests no sync, since it has no new file to
// report.
Result<AttachmentCopyResult> copy_command(const std::shared_ptr<AppHandle>& app,
                                          const LibraryContext& library,
                                          const std::shared_ptr<BackgroundSyncSlot>& sync_slot,
                                          const AttachmentCopyRequest& request, bool image) {
  auto copied = copy_into_note_folder(library.data_dir, request, image);
  if (copied.ok()) schedule_sync(app, library, sync_slot);
  return copied;
}

Result<bool> delete_command(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                            const std::shared_ptr<BackgroundSyncSlot>& sync_slot,
                            const AttachmentRequest& request, bool image) {
  const Status deleted = delete_note_asset(library.data_dir, request, image);
  // The error is carried over by its message, because a Status and a Result<bool> are different
  // types. Success is also reported for a file that was already gone.
  if (!deleted.ok()) return Error{deleted.message()};
  schedule_sync(app, library, sync_slot);
  return true;
}

}  // namespace

bool contains_extension_ignore_case(std::span<const std::string_view> extensions,
                                    std::string_view extension) {
  // Folds ASCII letters only and ignores the locale, so "PNG" equals "png" while bytes above 127
  // must match exactly.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::string_view entry : extensions) {
    // Equal lengths are required before the loop, which indexes both texts with the same counter.
    if (entry.size() != extension.size()) continue;
    bool equal = true;
    for (size_t i = 0; i < entry.size() && equal; ++i)
      equal = lower(entry[i]) == lower(extension[i]);
    if (equal) return true;
  }
  return false;
}

Result<fs::path> resolve_note_asset(const fs::path& data_dir, const AttachmentRequest& request,
                                    bool image_only) {
  const std::string& source = request.source;
  if (is_blank(source) || source.find("://") != std::string::npos || source.starts_with("data:")) {
    return fail("Only local attachment files are supported.");
  }
  auto note = resolve_notes_path(data_dir, request.note_path);
  if (!note.ok()) return note.error();

  // Decoded before the test for an absolute path, so an escaped leading slash counts as one. An
  // absolute path is taken as it stands; "images/a.png" is joined to the folder of the resolved
  // note.
  const fs::path decoded(percent_decode(source));
  fs::path candidate = decoded;
  if (!decoded.is_absolute()) {
    const auto folder = path_parent(*note);
    if (!folder) return fail("Invalid note path.");
    candidate = *folder / decoded;
  }
  // The decoded source may climb with ".." or pass through links: only the resolution below
  // decides where it lands.
  auto resolved = resolve_notes_path(data_dir, path_text(candidate));
  if (!resolved.ok()) return resolved;
  // The extension tested is that of the resolved path, not of the reference as the note writes it.
  if (image_only && !has_image_extension(*resolved)) return fail("Unsupported image type.");
  return resolved;
}

Result<AttachmentCopyResult> copy_into_note_folder(const fs::path& data_dir,
                                                   const AttachmentCopyRequest& request,
                                                   bool image) {
  auto note = resolve_notes_path(data_dir, request.note_path);
  if (!note.ok()) return note.error();

  std::error_code ec;
  // The source may lie outside the configured folders; only the note and the target folder must be
  // inside them. canonical fails for a missing file and follows links, so a link is copied under
  // the name of the file it leads to.
  const fs::path source = fs::canonical(request.source_path, ec);
  if (ec) return fail(error_text(ec));
  if (!fs::is_regular_file(source, ec)) return fail("Only files can be attached to notes.");
  // All checks on the source stand before attachment_folder, so a refused file leaves no empty
  // folder behind.
  if (image && !has_image_extension(source)) return fail("Unsupported image type.");

  const auto note_folder = path_parent(*note);
  if (!note_folder) return fail("Invalid note path.");
  auto folder = attachment_folder(data_dir, *note_folder, request.folder_name, image);
  if (!folder.ok()) return folder.error();

  const auto source_name = path_file_name(source);
  // A name that is not UTF-8 is replaced whole, its extension included, by "attachment".
  const fs::path wanted =
      source_name && is_valid_utf8(*source_name) ? fs::path(*source_name) : fs::path("attachment");
  auto target = copy_to_available_file(source, *folder, wanted);
  if (!target.ok()) return target.error();
  // The link is built from the path the copy returned, not from the wanted name, so it points to
  // the file actually written.
  return copy_result(*target, *note_folder);
}

Result<AttachmentCopyResult> save_image_into_note_folder(const fs::path& data_dir,
                                                         const ImageSaveRequest& request) {
  auto note = resolve_notes_path(data_dir, request.note_path);
  if (!note.ok()) return note.error();

  // The extension is judged on the cleaned name, the same one that is handed on for writing.
  const fs::path wanted(clean_file_name(request.file_name));
  if (!has_image_extension(wanted)) return fail("Unsupported image type.");
  if (request.bytes.empty()) return fail("The image is empty.");
  // A fitting extension is not enough: the bytes must look like an image too. They need not be of
  // the type the extension names, so PNG data called a.jpg passes.
  if (!looks_like_image(request.bytes)) return fail("The data is not an image.");

  const auto note_folder = path_parent(*note);
  if (!note_folder) return fail("Invalid note path.");
  auto folder = attachment_folder(data_dir, *note_folder, request.folder_name, /*image=*/true);
  if (!folder.ok()) return folder.error();

  auto target = write_to_available_file(request.bytes, *folder, wanted);
  if (!target.ok()) return target.error();
  return copy_result(*target, *note_folder);
}

Status delete_note_asset(const fs::path& data_dir, const AttachmentRequest& request, bool image) {
  auto resolved = resolve_note_asset(data_dir, request, image);
  if (!resolved.ok()) return resolved.error();
  // Tested on the resolved path, so a reference that leads to a note is refused however it is
  // written.
  if (is_markdown_path(*resolved)) return fail("Markdown notes cannot be deleted as attachments.");
  struct stat st;
  // A path that stat cannot reach counts as deleted already, which lets a repeated delete succeed.
  // unlink does not remove directories, so a reference to a folder ends in its error text.
  if (::stat(resolved->c_str(), &st) != 0) return Status::Ok();
  if (::unlink(resolved->c_str()) != 0) return fail(errno_text(errno));
  return Status::Ok();
}

// The image flag decides two things further down: the source must have an image extension, and an
// unusable folder name falls back to "images".
Result<AttachmentCopyResult> copy_image_to_note_folder(
    const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
    const std::shared_ptr<BackgroundSyncSlot>& sync_slot, const AttachmentCopyRequest& request) {
  return copy_command(app, library, sync_slot, request, /*image=*/true);
}

// Takes files of any extension; an unusable folder name falls back to "attachments".
Result<AttachmentCopyResult> copy_attachment_to_note_folder(
    const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
    const std::shared_ptr<BackgroundSyncSlot>& sync_slot, const AttachmentCopyRequest& request) {
  return copy_command(app, library, sync_slot, request, /*image=*/false);
}

Result<AttachmentCopyResult> save_image_to_note_folder(
    const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
    const std::shared_ptr<BackgroundSyncSlot>& sync_slot, const ImageSaveRequest& request) {
  // Follows the same rule as copy_command: the sync is requested only once the image has been
  // written.
  auto saved = save_image_into_note_folder(library.data_dir, request);
  if (saved.ok()) schedule_sync(app, library, sync_slot);
  return saved;
}

// With the image flag set, a reference that resolves to a file without an image extension is
// refused, not deleted.
Result<bool> delete_image_file(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                               const std::shared_ptr<BackgroundSyncSlot>& sync_slot,
                               const AttachmentRequest& request) {
  return delete_command(app, library, sync_slot, request, /*image=*/true);
}

// Accepts any type but Markdown notes, which delete_note_asset refuses.
Result<bool> delete_attachment_file(const std::shared_ptr<AppHandle>& app,
                                    const LibraryContext& library,
                                    const std::shared_ptr<BackgroundSyncSlot>& sync_slot,
                                    const AttachmentRequest& request) {
  return delete_command(app, library, sync_slot, request, /*image=*/false);
}

Result<std::string> resolve_attachment_path(const LibraryContext& library,
                                            const AttachmentRequest& request) {
  // Nothing here checks what kind of file the path names; the caller gets the resolved path as
  // text.
  auto resolved = resolve_note_asset(library.data_dir, request, /*image_only=*/false);
  if (!resolved.ok()) return resolved.error();
  return path_text(*resolved);
}

Result<AttachmentFileInfo> get_attachment_file_info(const LibraryContext& library,
                                                    const AttachmentRequest& request) {
  auto resolved = resolve_note_asset(library.data_dir, request, /*image_only=*/false);
  if (!resolved.ok()) return resolved.error();
  struct stat st;
  // Here a failed stat is an error, unlike in delete_note_asset, since there is no size to report.
  if (::stat(resolved->c_str(), &st) != 0) return fail(errno_text(errno));
  const auto name = path_file_name(*resolved);
  AttachmentFileInfo info{
      .name = name && is_valid_utf8(*name) ? *name : std::string(),
      .size_bytes = static_cast<uint64_t>(st.st_size),
      .cover_art_data_url = std::nullopt,
  };
  // Only regular files carry tags; opening a pipe or a device could block the caller.
  if (S_ISREG(st.st_mode)) info.cover_art_data_url = read_cover_art_data_url(*resolved);
  return info;
}

Result<bool> start_external_image_drag(WindowHandle& window, const LibraryContext& library,
                                       const AttachmentRequest& request) {
  auto resolved = resolve_note_asset(library.data_dir, request, /*image_only=*/true);
  if (!resolved.ok()) return resolved.error();
  std::error_code ec;
  // The drag gets a path free of links, and the regular-file test applies to that same path.
  const fs::path image = fs::canonical(*resolved, ec);
  if (ec) return fail(error_text(ec));
  if (!fs::is_regular_file(image, ec)) return fail("Image file not found.");
  const Status started = window.start_file_drag(image);
  // A drag that does not start is only logged: true means the image was found, not that the drag
  // began.
  if (!started.ok()) {
    std::fprintf(stderr, "Failed to start native image drag: %s\n", started.message().c_str());
  }
  return true;
}

}  // namespace kestova
