#include "library/note_summaries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_file.h"
#include "base/parallel_runs.h"
#include "base/paths.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "library/folder_tree.h"
#include "library/identity_store.h"
#include "library/library_context.h"
#include "library/note_file_io.h"
#include "library/note_summary_cache.h"
#include "library/note_text_summary.h"
#include "library/recently_deleted.h"
#include "library/roots.h"

namespace kestova {

namespace {

struct NoteFile {
  std::string text;
  double mtime_ms = 0;
  FileStamp stamp;
  // The file is larger than the editor can hold: `text` is only its first part (whole lines).
  bool partial = false;
};

double mtime_ms_of(const struct stat& st) {
  return summary_mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// How much of a note larger than the editor can hold its summary is made from: the title needs
// only the first line with text, and such a note is never read whole just to be listed.
constexpr size_t kPartialSummaryBytes = 1u << 20;

// The whole text of a note, links followed, into `note` (whose text buffer is reused, so that
// reading note after note does not ask the allocator for fresh memory each time), with its
// modification time and stamp; of a note larger than the editor can hold, only its first part
// (NoteFile::partial). A text that is not UTF-8 fails like an unreadable file. `folder_fd`: the
// folder that holds the note, open, when the caller has it.
Status read_note_into(const fs::path& path, NoteFile& note, int folder_fd = -1) {
  note.text.clear();
  const std::string& text = path.native();
  const char* name = folder_fd >= 0 ? text.c_str() + text.rfind('/') + 1 : text.c_str();
  struct stat st;
  auto opened = open_regular_file_at(folder_fd >= 0 ? folder_fd : AT_FDCWD, name, &st);
  if (!opened.ok()) return opened.status();
  struct File {
    int fd;
    ~File() { ::close(fd); }
  } file{*opened};
  const int fd = file.fd;
  // Read straight into the text; one byte more than the size the file claims, so that a file
  // of that size ends with one short read. Of a note larger than the editor can hold, only the
  // first part.
  note.partial = static_cast<uint64_t>(st.st_size) > kMaxEditableNoteBytes;
  size_t want = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  if (note.partial) want = kPartialSummaryBytes;
  size_t length = 0;
  for (;;) {
    if (note.text.size() < length + want) note.text.resize(length + want);
    if (note.partial) note.text.resize(kPartialSummaryBytes);  // never more, however it reads
    const ssize_t n = ::read(fd, note.text.data() + length, note.text.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      note.text.clear();
      return fail(errno_text(error));
    }
    if (n == 0) break;
    length += static_cast<size_t>(n);
    if (note.partial && length >= kPartialSummaryBytes) break;
    want = std::max<size_t>(want, 65536);
  }
  note.text.resize(length);
  if (note.partial) note.text.resize(whole_lines_end(note.text));
  if (!is_valid_utf8(note.text)) return fail(errno_text(EILSEQ));
  note.mtime_ms = mtime_ms_of(st);
  note.stamp = file_stamp_of(st);
  return {};
}

// A summary whose file part is built; identifiers and capture come after, for all at once.
struct Draft {
  MarkdownFile file;
  size_t folder = 0;  // in Drafting::folders
  // Derived from the text just now, not taken from the cache.
  bool fresh = false;
  // The note's text as it was read for the summary, when it is kept for the capture. A draft
  // taken from the cache, or one past the batch's budget for kept texts, has none; its file is
  // read again if the capture needs the text.
  std::optional<std::string> text;
  // The kept text as the capture takes it (NoteChange::text_json): escaped right after the file
  // was read when the capture is expected to store it, the text itself then not kept; else
  // escaped from `text` when the capture comes.
  std::string text_json;
  // The bytes this draft's kept text counts against a shared budget.
  size_t kept_bytes = 0;
  // Derived from the first part of a note larger than the editor can hold (NoteFile::partial).
  bool partial = false;
  // The version of the file the draft was derived from; nothing for a text handed in.
  std::optional<FileStamp> stamp;
  // The cache's entry for this version of the file, when the draft was taken from it: what it
  // remembers of the last capture and of the identifier.
  std::shared_ptr<const NoteDerivation> cached;

  const std::optional<CapturedNote>& captured() const {
    static const std::optional<CapturedNote> kNone;
    return cached ? cached->captured : kNone;
  }
  const std::optional<RememberedIdentity>& identity() const {
    static const std::optional<RememberedIdentity> kNone;
    return cached ? cached->identity : kNone;
  }
};

// The parts of a summary that come from the note's text.
void derive_from_text(MarkdownFile& file, std::string_view text) {
  NoteTextSummary summary = summarize_note_text(text, file.name);
  file.preview_title = std::move(summary.preview_title);
  file.attachment_counts = summary.attachment_counts;
  file.attachment_previews = std::move(summary.attachment_previews);
}

// How many bytes of note texts a batch keeps from their first reading for the capture; the
// capture reads the texts of the rest again, one at a time, so that a listing of a folder of
// many long notes holds a bounded amount of text at once.
constexpr size_t kKeptTextBudget = 64u << 20;

// The folders of the notes of one batch, each once: the notes of a listing share one.
struct Drafting {
  // The buffer each note is read into before its text is derived from.
  NoteFile scratch;
  size_t kept_text_bytes = 0;
  size_t text_budget = kKeptTextBudget;
  // When set, the kept texts are counted here instead, against kKeptTextBudget, by every
  // Drafting of a batch whose notes are drafted while earlier ones are captured.
  std::atomic<size_t>* shared_kept_text_bytes = nullptr;
  // Kept texts are also escaped as JSON strings for the capture.
  bool escape_kept_texts = false;
  // The folder that holds every note read, open, when the caller has it (read_note_into).
  int folder_fd = -1;
  std::vector<fs::path> folders;
  // The text before the last separator of the latest note with a plain name, and its folder.
  std::string latest_prefix;
  std::optional<size_t> latest_folder;
};

// The last component of `text` when it is a plain name (not empty, "." or ".."): such a note's
// name and folder follow from its text alone.
std::optional<size_t> plain_name_start(const std::string& text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string_view name = std::string_view(text).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return slash + 1;
}

// The parts of a summary that come from the path alone.
Result<Draft> draft_for_path(Drafting& drafting, fs::path path) {
  Draft draft;
  const std::string& text = path.native();
  const auto start = plain_name_start(text);
  const std::string_view prefix =
      start ? std::string_view(text).substr(0, *start - 1) : std::string_view();
  if (start && drafting.latest_folder && prefix == drafting.latest_prefix) {
    draft.folder = *drafting.latest_folder;
  } else {
    const auto folder = path_parent(path);
    if (!folder) return fail("Invalid note path.");
    drafting.folders.push_back(*folder);
    draft.folder = drafting.folders.size() - 1;
    if (start) {
      drafting.latest_prefix = prefix;
      drafting.latest_folder = draft.folder;
    }
  }
  if (start) {
    draft.file.name = escaped_utf8(std::string_view(text).substr(*start));
  } else {
    const auto name = path_file_name(path);
    draft.file.name = name ? escaped_utf8(*name) : std::string();
  }
  draft.file.path = std::move(path);
  return draft;
}

Result<Draft> draft_from_text(Drafting& drafting, fs::path path, std::string text,
                              double mtime_ms) {
  auto draft = draft_for_path(drafting, std::move(path));
  if (!draft.ok()) return draft;
  draft->file.mtime_ms = mtime_ms;
  derive_from_text(draft->file, text);
  draft->fresh = true;
  draft->text = std::move(text);
  return draft;
}

// A draft from the note just read into the scratch buffer; its text is kept within the budget.
Result<Draft> draft_from_scratch(Drafting& drafting, fs::path path) {
  const NoteFile& note = drafting.scratch;
  auto draft = draft_for_path(drafting, std::move(path));
  if (!draft.ok()) return draft;
  draft->file.mtime_ms = note.mtime_ms;
  derive_from_text(draft->file, note.text);
  draft->fresh = true;
  draft->stamp = note.stamp;
  draft->partial = note.partial;
  if (note.partial) return draft;  // a part is no text to capture
  if (drafting.shared_kept_text_bytes != nullptr) {
    // An escaped text is kept alone: the capture stores it as it is, and decodes it only for
    // the rare note it compares with a stored payload.
    std::atomic<size_t>& kept = *drafting.shared_kept_text_bytes;
    const size_t size =
        drafting.escape_kept_texts ? note.text.size() + note.text.size() / 8 + 16 : note.text.size();
    if (kept.fetch_add(size) + size <= kKeptTextBudget) {
      draft->kept_bytes = size;
      if (drafting.escape_kept_texts) {
        draft->text_json.reserve(size);
        append_json_string(draft->text_json, note.text);
      } else {
        draft->text = note.text;
      }
    } else {
      kept.fetch_sub(size);
    }
  } else if (drafting.kept_text_bytes + note.text.size() <= drafting.text_budget) {
    drafting.kept_text_bytes += note.text.size();
    draft->text = note.text;
  }
  return draft;
}

// The draft of a note whose file is as the cache saw it, which is not read again; nothing
// (and `path` untouched) when the cache has no entry for this version of the file.
// `known`: the note's metadata (links followed) when the caller has just read it.
std::optional<Result<Draft>> draft_from_cache(const LibraryContext& library, Drafting& drafting,
                                              fs::path& path, const struct stat* known) {
  struct stat st;
  if (known != nullptr) st = *known;
  if (!library.summary_cache || (known == nullptr && ::stat(path.c_str(), &st) != 0) ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  const FileStamp stamp = file_stamp_of(st);
  auto cached = library.summary_cache->find(path.native(), stamp);
  if (!cached) return std::nullopt;
  auto draft = draft_for_path(drafting, std::move(path));
  if (!draft.ok()) return draft;
  draft->file.mtime_ms = cached->mtime_ms;
  draft->file.preview_title = cached->preview_title;
  draft->file.attachment_counts = cached->attachment_counts;
  draft->file.attachment_previews = cached->attachment_previews;
  draft->stamp = stamp;
  draft->cached = std::move(cached);
  return draft;
}

Result<Draft> draft_from_file(Drafting& drafting, fs::path path) {
  if (Status read = read_note_into(path, drafting.scratch, drafting.folder_fd); !read.ok()) {
    return fail(read.message());
  }
  return draft_from_scratch(drafting, std::move(path));
}

// Keeps what `draft` derived from its file, with the capture it passed, for the next listing.
void remember(const LibraryContext& library, const Draft& draft,
              std::optional<CapturedNote> captured, uint64_t identity_generation) {
  if (!library.summary_cache || !draft.stamp || draft.partial) return;
  library.summary_cache->store(
      draft.file.path.native(),
      NoteDerivation{*draft.stamp, draft.file.mtime_ms, draft.file.preview_title,
                     draft.file.attachment_counts, draft.file.attachment_previews,
                     std::move(captured), RememberedIdentity{draft.file.id, identity_generation}});
}

// A batch of drafts between its two stages of finishing: identified, and waiting for its
// capture. Kept in one place whose address does not move, as the changes borrow the drafts'
// texts.
struct Finishing {
  std::vector<Result<Draft>> drafts;
  std::vector<Result<MarkdownFile>> out;
  std::vector<NoteChange> changes;                      // the notes whose text is at hand
  std::shared_ptr<const PreparedNoteChanges> prepared;  // for `changes`, when worked out ahead
  // The notes whose file is read again for their capture, a bounded amount of text at a time.
  std::vector<size_t> rereads;
  std::vector<size_t> captured;  // per change, then per note read again: its draft
  std::optional<uint64_t> epoch;
  uint64_t generation = 0;
  std::vector<Status> recorded;  // per captured note: how the store took it
};

// Identifiers of every drafted note and its folder under one lock and one write, then the
// workspaces with one reading of the root list; what is left is the capture.
std::unique_ptr<Finishing> identify_summaries(const LibraryContext& library,
                                              const Drafting& drafting,
                                              std::vector<Result<Draft>> drafts);
// One capture for all the notes that need one; then the summaries, kept for the next listing.
void record_summaries(const LibraryContext& library, Finishing& finishing);
void settle_summaries(const LibraryContext& library, Finishing& finishing);

std::vector<Result<MarkdownFile>> finish_summaries(const LibraryContext& library,
                                                   const Drafting& drafting,
                                                   std::vector<Result<Draft>> drafts) {
  auto finishing = identify_summaries(library, drafting, std::move(drafts));
  record_summaries(library, *finishing);
  settle_summaries(library, *finishing);
  return std::move(finishing->out);
}

}  // namespace

double summary_mtime_ms(int64_t seconds, int64_t nanoseconds) {
  // (s + n / 10^9) * 1000 in double precision, in that order.
  if (seconds < 0) return 0;
  return (static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1'000'000'000.0) *
         1000.0;
}

void sort_summaries(std::vector<MarkdownFile>& files) {
  // Positions are sorted, not the summaries, so that each summary moves once.
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
    const MarkdownFile& a = files[i];
    const MarkdownFile& b = files[j];
    if (a.mtime_ms != b.mtime_ms) return a.mtime_ms > b.mtime_ms;
    return a.name < b.name;  // std::string compares bytes as unsigned
  });
  std::vector<MarkdownFile> sorted;
  sorted.reserve(files.size());
  for (size_t i : order) sorted.push_back(std::move(files[i]));
  files = std::move(sorted);
}

namespace {

// Below this many notes a batch is drafted on the caller's thread alone; above it, in runs of
// this many.
constexpr size_t kNotesPerDraftingThread = 128;
constexpr unsigned kMostDraftingThreads = 4;
constexpr size_t kFirstRunNotes = 16;
// A listing's stats of its folder's entries: a thread for every this many, up to the most.
constexpr size_t kEntriesPerStatThread = 512;
constexpr unsigned kMostStatThreads = 4;

// The processors this process may run on (fewer than the machine has when it is confined to
// some), at least 1: drafting threads beyond them only take turns with the capture's.
unsigned usable_processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int count = CPU_COUNT(&set); count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// A run of notes of a batch drafted together, with the folders its drafts numbered.
struct Piece {
  std::vector<size_t> notes;  // positions in the batch
  Drafting drafting;
  bool drafted = false;  // guarded by the batch's mutex once drafting threads run
};

// The drafts of `pieces` identified as one batch (their folders merged into one list, the same
// folder once), with where each of its notes lies in the listing and the bytes of kept texts it
// holds.
struct IdentifiedPieces {
  std::unique_ptr<Finishing> finishing;
  std::vector<size_t> positions;
  size_t kept_bytes = 0;
};

IdentifiedPieces identify_pieces(const LibraryContext& library, std::span<Piece> pieces,
                                 std::vector<Result<Draft>>& drafts) {
  Drafting merged;
  std::unordered_map<std::string, size_t> folder_index;
  std::vector<Result<Draft>> batch;
  IdentifiedPieces identified;
  for (Piece& piece : pieces) {
    std::vector<size_t> renumbered;
    renumbered.reserve(piece.drafting.folders.size());
    for (auto& folder : piece.drafting.folders) {
      auto [it, added] = folder_index.try_emplace(folder.native(), merged.folders.size());
      if (added) merged.folders.push_back(std::move(folder));
      renumbered.push_back(it->second);
    }
    for (size_t i : piece.notes) {
      if (drafts[i].ok()) {
        drafts[i]->folder = renumbered[drafts[i]->folder];
        identified.kept_bytes += drafts[i]->kept_bytes;
      }
      batch.push_back(std::move(drafts[i]));
      identified.positions.push_back(i);
    }
  }
  identified.finishing = identify_summaries(library, merged, std::move(batch));
  // Here rather than in the capture, which runs on its own thread and takes longest.
  identified.finishing->prepared =
      library.sync->prepare_note_changes(library, identified.finishing->changes);
  return identified;
}

// Captures an identified batch; the bytes of the texts it kept leave `kept`.
void record_pieces(const LibraryContext& library, IdentifiedPieces& identified,
                   std::atomic<size_t>& kept) {
  record_summaries(library, *identified.finishing);
  kept.fetch_sub(identified.kept_bytes);
}

// Hands the summaries of a captured batch to `out`.
void settle_pieces(const LibraryContext& library, IdentifiedPieces& identified,
                   std::vector<Result<MarkdownFile>>& out) {
  settle_summaries(library, *identified.finishing);
  auto& finished = identified.finishing->out;
  for (size_t k = 0; k < identified.positions.size(); ++k) {
    out[identified.positions[k]] = std::move(finished[k]);
  }
  identified.finishing.reset();
}

// Captures identified batches in the order they are handed over, one at a time, on a thread of
// its own (on the caller's when no thread could be started). The thread does only the store's
// work, which is the longest part of a first listing: the caller identifies the next batch and
// settles the summaries of the last meanwhile.
class CaptureLane {
 public:
  CaptureLane(const LibraryContext& library, std::vector<Result<MarkdownFile>>& out,
              std::atomic<size_t>& kept)
      : library_(library), out_(out), kept_(kept) {}
  ~CaptureLane() { finish(); }
  CaptureLane(const CaptureLane&) = delete;
  CaptureLane& operator=(const CaptureLane&) = delete;

  // Waits until the batch handed over before is captured, then hands this one over. Waiting
  // lets the drafts gather meanwhile, so that the next batch is larger and the store takes
  // fewer, larger commits.
  void hand(IdentifiedPieces batch) {
    std::optional<IdentifiedPieces> captured;
    bool handed = false;
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return !next_ && !busy_; });
      captured.swap(captured_);
      if (!thread_.joinable()) {
        // The thread waits for the lock, then for next_.
        if (auto started = try_start_thread([this] { run(); })) thread_ = std::move(*started);
      }
      if (thread_.joinable()) {
        next_.emplace(std::move(batch));
        handed = true;
      }
    }
    if (handed) wake_.notify_one();
    if (captured) settle_pieces(library_, *captured, out_);
    if (!handed) {  // no thread could be started: the capture runs on the caller's thread
      record_pieces(library_, batch, kept_);
      settle_pieces(library_, batch, out_);
    }
  }

  // Waits until every batch handed over is captured, and settles the last.
  void finish() {
    std::optional<IdentifiedPieces> captured;
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return !next_ && !busy_; });
      closed_ = true;
      captured.swap(captured_);
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (captured) settle_pieces(library_, *captured, out_);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return next_ || closed_; });
      if (!next_) return;
      IdentifiedPieces batch = std::move(*next_);
      next_.reset();
      busy_ = true;
      lock.unlock();
      record_pieces(library_, batch, kept_);
      lock.lock();
      captured_.emplace(std::move(batch));
      busy_ = false;
      idle_.notify_all();
    }
  }

  const LibraryContext& library_;
  std::vector<Result<MarkdownFile>>& out_;
  std::atomic<size_t>& kept_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a batch or the end for the thread
  std::condition_variable idle_;  // the thread captured its batch
  std::optional<IdentifiedPieces> next_;      // handed over, not yet taken by the thread
  std::optional<IdentifiedPieces> captured_;  // captured, not yet settled by the caller
  bool busy_ = false;
  bool closed_ = false;
  std::jthread thread_;
};

// build_markdown_files, with each note's metadata when the caller has read it (`stats` empty
// or one per note). The cache is asked first, on the caller's thread. Reading and deriving the
// notes it did not have does not depend on the others: when there are many, a few threads draft
// them in runs, and the caller finishes the runs drafted so far, in order, while the threads
// draft the rest, so that the capture's writes overlap the reading: it identifies them, and
// hands their capture to a thread of its own while it identifies the next. `folder_fd`: the
// folder that holds every note, open, when the caller has it.
std::vector<Result<MarkdownFile>> build_summaries(const LibraryContext& library,
                                                  std::vector<fs::path> notes,
                                                  std::span<const struct stat> stats,
                                                  int folder_fd = -1) {
  const size_t count = notes.size();
  std::vector<Result<Draft>> drafts(count, Result<Draft>(fail(std::string())));
  Drafting cached;
  cached.folder_fd = folder_fd;
  std::vector<size_t> hits;
  std::vector<size_t> misses;
  for (size_t i = 0; i < count; ++i) {
    auto draft = draft_from_cache(library, cached, notes[i], stats.empty() ? nullptr : &stats[i]);
    if (draft) {
      drafts[i] = std::move(*draft);
      hits.push_back(i);
    } else {
      misses.push_back(i);
    }
  }
  const unsigned hardware = usable_processors();
  const size_t threads = std::min<size_t>(
      {misses.size() / kNotesPerDraftingThread, hardware, kMostDraftingThreads});
  if (threads <= 1) {
    for (size_t i : misses) drafts[i] = draft_from_file(cached, std::move(notes[i]));
    return finish_summaries(library, cached, std::move(drafts));
  }

  // The notes taken from the cache are ready at once; the misses follow in runs.
  std::vector<Piece> pieces;
  pieces.reserve(1 + (misses.size() + kNotesPerDraftingThread - 1) / kNotesPerDraftingThread);
  if (!hits.empty()) {
    pieces.push_back(Piece{std::move(hits), std::move(cached), true});
  }
  const size_t first_run = pieces.size();
  for (size_t k = 0; k < misses.size();) {
    // A short first run, so that the capture, which takes longest, starts early.
    const size_t length = k == 0 ? kFirstRunNotes : kNotesPerDraftingThread;
    const auto end = misses.begin() + std::min(misses.size(), k + length);
    pieces.push_back(Piece{std::vector<size_t>(misses.begin() + k, end), Drafting{}, false});
    pieces.back().drafting.folder_fd = folder_fd;
    k += length;
  }
  std::atomic<size_t> kept{0};
  // Escaping the texts beside their reading pays only when their folder is in a synced
  // workspace (the notes of a listing share one); a wrong guess costs time, not results.
  const auto workspace = synced_workspace_id_for_path(library, notes[misses.front()]);
  const bool escape = workspace.ok() && workspace->has_value();
  std::atomic<size_t> next_run{first_run};
  std::mutex mutex;
  std::condition_variable drafted;
  // Drafts the next run nobody has taken; false when none is left.
  const auto draft_next = [&](NoteFile& scratch) {
    const size_t p = next_run.fetch_add(1);
    if (p >= pieces.size()) return false;
    Piece& piece = pieces[p];
    piece.drafting.shared_kept_text_bytes = &kept;
    piece.drafting.escape_kept_texts = escape;
    std::swap(piece.drafting.scratch, scratch);
    for (size_t i : piece.notes) drafts[i] = draft_from_file(piece.drafting, std::move(notes[i]));
    std::swap(piece.drafting.scratch, scratch);
    {
      std::lock_guard lock(mutex);
      piece.drafted = true;
    }
    drafted.notify_all();
    return true;
  };
  std::vector<Result<MarkdownFile>> out(count, Result<MarkdownFile>(fail(std::string())));
  {
    std::vector<std::jthread> workers;
    for (size_t t = 0; t < threads; ++t) {
      auto worker = try_start_thread([&] {
        NoteFile scratch;
        while (draft_next(scratch)) {
        }
      });
      if (!worker) break;  // the caller drafts what the missing threads would have
      workers.push_back(std::move(*worker));
    }
    NoteFile scratch;
    size_t finished = 0;
    CaptureLane capture(library, out, kept);
    while (finished < pieces.size()) {
      size_t ready = finished;
      {
        std::unique_lock lock(mutex);
        // The drafting threads keep ahead of the capture; this one identifies each run as soon
        // as it is drafted, so that the capture starts, and goes on, without delay.
        while (workers.empty() && !pieces[finished].drafted) {
          lock.unlock();
          // No drafting thread could be started: the caller drafts the notes itself.
          const bool drew = draft_next(scratch);
          lock.lock();
          if (!drew) break;
        }
        drafted.wait(lock, [&] { return pieces[finished].drafted; });
        while (ready < pieces.size() && pieces[ready].drafted) ++ready;
      }
      capture.hand(
          identify_pieces(library, std::span(pieces).subspan(finished, ready - finished), drafts));
      finished = ready;
    }
    capture.finish();
  }
  return out;
}

}  // namespace

std::vector<Result<MarkdownFile>> build_markdown_files(const LibraryContext& library,
                                                       std::span<const fs::path> notes) {
  return build_summaries(library, std::vector<fs::path>(notes.begin(), notes.end()), {});
}

std::vector<Result<MarkdownFile>> build_markdown_files_from_texts(const LibraryContext& library,
                                                                  std::vector<ReadNote> notes) {
  std::vector<Result<Draft>> drafts;
  drafts.reserve(notes.size());
  Drafting drafting;
  for (auto& note : notes) {
    drafts.push_back(note.text_read ? draft_from_text(drafting, std::move(note.path),
                                                      std::move(note.text), note.mtime_ms)
                                    : draft_from_file(drafting, std::move(note.path)));
  }
  return finish_summaries(library, drafting, std::move(drafts));
}

namespace {

std::unique_ptr<Finishing> identify_summaries(const LibraryContext& library,
                                              const Drafting& drafting,
                                              std::vector<Result<Draft>> batch) {
  auto finishing = std::make_unique<Finishing>();
  finishing->drafts = std::move(batch);
  auto& drafts = finishing->drafts;
  // The keys: every ready note, then each folder of a ready note once. A note's workspace is
  // its folder's, as no root is a note. A note whose identifier the cache remembers from the
  // store's current generation needs no key; the generation is read first, so that a change
  // meanwhile makes what is remembered below look older than it is, never newer.
  constexpr size_t kUnused = static_cast<size_t>(-1);
  const uint64_t generation = library.identity_store->generation();
  std::vector<size_t> ready;
  std::vector<IdentityKey> keys;
  std::vector<size_t> note_key;  // per ready note: its key, or kUnused when remembered
  std::vector<size_t> folder_slot(drafting.folders.size(), kUnused);
  std::vector<fs::path> folders;
  for (size_t i = 0; i < drafts.size(); ++i) {
    if (!drafts[i].ok()) continue;
    ready.push_back(i);
    const auto& identity = drafts[i]->identity();
    if (identity && identity->generation == generation) {
      note_key.push_back(kUnused);
    } else {
      note_key.push_back(keys.size());
      keys.push_back({IdentityKind::kNote, drafts[i]->file.path});
    }
    size_t& slot = folder_slot[drafts[i]->folder];
    if (slot == kUnused) {
      slot = folders.size();
      folders.push_back(drafting.folders[drafts[i]->folder]);
    }
  }
  const size_t first_folder_key = keys.size();
  for (const auto& folder : folders) keys.push_back({IdentityKind::kFolder, folder});
  finishing->generation = generation;
  auto& out = finishing->out;
  out.reserve(drafts.size());
  for (auto& draft : drafts) {
    out.emplace_back(draft.ok() ? Result<MarkdownFile>(MarkdownFile{}) : draft.error());
  }
  if (ready.empty()) return finishing;

  const auto ids = identities_for_paths(library, keys);
  const auto workspaces = synced_workspace_ids_for_paths(library, folders);
  // Read before capturing: a change of the store meanwhile makes what is remembered below
  // look older than it is, never newer.
  finishing->epoch = library.sync->note_capture_epoch();
  const std::optional<uint64_t>& epoch = finishing->epoch;
  auto& changes = finishing->changes;
  auto& captured = finishing->captured;
  for (size_t k = 0; k < ready.size(); ++k) {
    const size_t i = ready[k];
    Draft& draft = *drafts[i];
    const size_t slot = folder_slot[draft.folder];
    const bool identity_known = note_key[k] == kUnused;
    const auto& folder_id = ids[first_folder_key + slot];
    if (!identity_known && !ids[note_key[k]].ok()) {
      out[i] = ids[note_key[k]].error();
      continue;
    }
    if (!workspaces.ok()) {
      out[i] = workspaces.error();
      continue;
    }
    if (!folder_id.ok()) {
      out[i] = folder_id.error();
      continue;
    }
    draft.file.id = identity_known ? draft.identity()->note_id : *ids[note_key[k]];
    draft.file.workspace_id = (*workspaces)[slot];
    draft.file.folder_id = *folder_id;
    if (draft.partial) {
      // Its first part is not its text: the sync snapshots take the note up, not its summary.
      out[i] = std::move(draft.file);
      continue;
    }
    // Outside a synced workspace the capture does nothing, which a note taken from the cache
    // need not be read for; inside one, a version of the file that an earlier capture took
    // under the same identifiers, with the store unchanged since, would be found unchanged
    // again.
    const bool capture_known =
        draft.file.workspace_id ? epoch && draft.captured() && draft.captured()->epoch == *epoch &&
                                      draft.captured()->note_id == draft.file.id &&
                                      draft.captured()->folder_id == draft.file.folder_id &&
                                      draft.captured()->workspace_id == *draft.file.workspace_id
                                : !draft.fresh;
    if (capture_known) {
      // A draft taken from the cache with its identifier is remembered already.
      if (draft.fresh || !identity_known) remember(library, draft, draft.captured(), generation);
      out[i] = std::move(draft.file);
      continue;
    }
    struct stat own;
    if (draft.file.workspace_id && ::lstat(draft.file.path.c_str(), &own) == 0 &&
        S_ISLNK(own.st_mode)) {
      // A link is the user's, not a note of the workspace: sync neither records nor follows
      // it, or the other computer would get a copy and, with its next edit, replace the link
      // here. The note it leads to is captured under its own path. Remembered without a
      // capture, so each listing asks again, which takes no more than this look.
      if (draft.fresh || !identity_known) remember(library, draft, std::nullopt, generation);
      out[i] = std::move(draft.file);
      continue;
    }
    if (!draft.file.workspace_id) {
      // The capture does nothing outside a workspace: it needs no text.
    } else if (draft.text && draft.text_json.empty()) {
      // A text read from its file here was checked on reading; one handed in was not.
      if (draft.stamp) {
        append_json_string(draft.text_json, *draft.text);
      } else if (auto escaped = json_string_of_text(*draft.text); escaped.ok()) {
        draft.text_json = std::move(*escaped);
      } else {
        out[i] = escaped.error();
        continue;
      }
      draft.text.reset();
    } else if (draft.text_json.empty()) {
      // Taken from the cache, or its text not kept: read again when its capture comes.
      finishing->rereads.push_back(i);
      continue;
    }
    NoteChange change{draft.file.id, draft.file.workspace_id, draft.file.folder_id, draft.file.path,
                      draft.text_json};
    changes.push_back(std::move(change));
    captured.push_back(i);
  }
  return finishing;
}

// Reads again the text of a draft whose text was not kept, for its capture. A file changed since
// it was drafted gives its summary the new version.
Status reread_for_capture(Draft& draft, NoteFile& reread) {
  if (Status read = read_note_into(draft.file.path, reread); !read.ok()) return read;
  // Grown past what the editor can hold since it was drafted: no text to capture.
  if (reread.partial) return fail(kNoteTooLargeToEdit);
  if (reread.stamp != draft.stamp) {
    draft.file.mtime_ms = reread.mtime_ms;
    derive_from_text(draft.file, reread.text);
  }
  draft.stamp = reread.stamp;
  return {};
}

// How many bytes of texts read again for their capture are held at once: they go to the
// capture in batches of about this size, so that a listing of a folder of many long notes
// holds a bounded amount of text.
constexpr size_t kRereadBatchBytes = 16u << 20;

// Captures the notes whose text was not kept, reading each again.
void capture_rereads(const LibraryContext& library, Finishing& finishing) {
  NoteFile reread;
  std::vector<size_t> batch;  // drafts whose text_json is filled
  size_t bytes = 0;
  const auto record = [&] {
    if (batch.empty()) return;
    std::vector<NoteChange> changes;
    changes.reserve(batch.size());
    for (size_t i : batch) {
      const MarkdownFile& file = finishing.drafts[i]->file;
      changes.push_back(NoteChange{file.id, file.workspace_id, file.folder_id, file.path,
                                   finishing.drafts[i]->text_json});
    }
    std::vector<Status> statuses = library.sync->record_note_changes(library, changes, nullptr);
    for (size_t k = 0; k < batch.size(); ++k) {
      finishing.captured.push_back(batch[k]);
      finishing.recorded.push_back(std::move(statuses[k]));
      std::string().swap(finishing.drafts[batch[k]]->text_json);
    }
    batch.clear();
    bytes = 0;
  };
  for (size_t i : finishing.rereads) {
    Draft& draft = *finishing.drafts[i];
    if (Status read = reread_for_capture(draft, reread); !read.ok()) {
      finishing.captured.push_back(i);
      finishing.recorded.push_back(read);
      continue;
    }
    append_json_string(draft.text_json, reread.text);
    bytes += draft.text_json.size();
    batch.push_back(i);
    if (bytes >= kRereadBatchBytes) record();
  }
  record();
}

void record_summaries(const LibraryContext& library, Finishing& finishing) {
  if (!finishing.changes.empty()) {
    finishing.recorded =
        library.sync->record_note_changes(library, finishing.changes, finishing.prepared.get());
  }
  capture_rereads(library, finishing);
}

void settle_summaries(const LibraryContext& library, Finishing& finishing) {
  auto& drafts = finishing.drafts;
  auto& out = finishing.out;
  const auto& captured = finishing.captured;
  const std::optional<uint64_t>& epoch = finishing.epoch;
  const uint64_t generation = finishing.generation;
  const auto& recorded = finishing.recorded;
  for (size_t k = 0; k < captured.size(); ++k) {
    const size_t i = captured[k];
    Draft& draft = *drafts[i];
    if (recorded[k].ok()) {
      std::optional<CapturedNote> capture;
      if (epoch && draft.file.workspace_id) {
        capture =
            CapturedNote{draft.file.id, draft.file.folder_id, *draft.file.workspace_id, *epoch};
      }
      remember(library, draft, std::move(capture), generation);
      out[i] = std::move(draft.file);
    } else {
      out[i] = fail(recorded[k].message());
    }
  }
}

}  // namespace

Result<MarkdownFile> build_markdown_file(const LibraryContext& library, const fs::path& note) {
  return std::move(build_markdown_files(library, std::span(&note, 1)).front());
}

Result<std::vector<MarkdownFile>> list_files(const LibraryContext& library,
                                             const std::string& folder_path) {
  auto folder = resolve_notes_path(library.data_dir, folder_path);
  if (!folder.ok()) return folder.error();
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) {
    return fail("Notes can only be listed in folders: " + path_text(*folder));
  }
  std::optional<RecentlyDeletedOrigins> origins;
  if (is_in_recently_deleted_folder(library.data_dir, *folder)) {
    origins = load_recently_deleted_origins(library.data_dir);
  }

  DIR* dir = ::opendir(folder->c_str());
  if (dir == nullptr) return fail(errno_text(errno));
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  struct Entry {
    std::string name;
    bool regular = false;  // by the folder's own word, which a link's is not
    struct stat st {};
    bool listed = false;
  };
  std::vector<Entry> entries;
  // A folder read that fails part-way ends the walk with the notes found so far; like a note
  // whose summary cannot be built, what is missing is left out without an error.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (is_hidden_entry(name) || !is_markdown_name(name)) continue;
    entries.push_back(Entry{std::string(name), entry->d_type == DT_REG});
  }
  // Each note's metadata, read beside the folder's entry rather than by its whole path. In a
  // large folder these calls are most of a listing that finds every note in the cache, so a
  // few threads share them.
  const int dir_fd = ::dirfd(dir);
  for_each_run(entries.size(), kEntriesPerStatThread, kMostStatThreads,
               [&](size_t begin, size_t end) {
                 for (size_t i = begin; i < end; ++i) {
                   Entry& e = entries[i];
                   e.listed = ::fstatat(dir_fd, e.name.c_str(), &e.st, 0) == 0 &&
                              S_ISREG(e.st.st_mode);
                 }
               });
  std::vector<fs::path> notes;
  std::vector<struct stat> stats;
  notes.reserve(entries.size());
  stats.reserve(entries.size());
  for (const Entry& e : entries) {
    if (!e.listed) continue;
    fs::path path = *folder / e.name;
    if (!e.regular) {
      // A link is listed only when read_file would open it: not when it leads out of every
      // root.
      struct stat link_st;
      if (::fstatat(dir_fd, e.name.c_str(), &link_st, AT_SYMLINK_NOFOLLOW) != 0 ||
          (S_ISLNK(link_st.st_mode) && !resolve_notes_path(library.data_dir, path.native()).ok())) {
        continue;
      }
    }
    if (origins && !origins->contains(path_text(path))) continue;
    notes.push_back(std::move(path));
    stats.push_back(e.st);
  }

  std::vector<MarkdownFile> files;
  files.reserve(notes.size());
  for (auto& summary : build_summaries(library, std::move(notes), stats, dir_fd)) {
    if (summary.ok()) files.push_back(std::move(*summary));
  }
  sort_summaries(files);
  return files;
}

}  // namespace kestova
