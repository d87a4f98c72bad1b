// The process the crash test kills: it starts as the application starts (the set-up hook on a
// headless AppHandle, its data folder under $XDG_DATA_HOME), reads back every file the test
// tracks through the commands, then runs the saves named on its command line through the
// command dispatch, one after another. Each step is reported on standard output, one line each,
// written unbuffered before and after it, so that the test knows what was under way when it
// killed the process:
//
//   ready                      start-up succeeded
//   read {json}                the tracked files as the commands read them (see read_back)
//   begin I / done I           operation I (0-based) started / answered with success
//   failed I {message}         operation I was refused (exit status 4)
//   setup-failed {message}     start-up failed (exit status 3)
//   end                        everything ran; the process then waits for the end of its
//                              standard input before it exits
//
//   crash_writer NOTES_FOLDER [--add-root] [--tear-notes] OPERATION...
//
// Operations are written as Operation::encode writes them. --add-root adds the notes folder as a
// root first; --tear-notes saves notes in place a chunk at a time instead of through the
// command, the unsafe way the test must be able to catch.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/setup.h"
#include "base/sha256.h"
#include "commands/dispatch.h"
#include "reliability/crash_plan.h"
#include "support/recording_app.h"

namespace {

namespace fs = std::filesystem;
using kestova::json;
using kestova::crash::Kind;
using kestova::crash::Operation;

// Every line goes out in one write, so that a kill never leaves half a line for the test.
void say(const std::string& line) {
  const std::string out = line + "\n";
  for (size_t written = 0; written < out.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data() + written, out.size() - written);
    if (n <= 0) ::_exit(5);
    written += static_cast<size_t>(n);
  }
}

// The one answer of a call; an asynchronous command gives it from a worker thread.
class Answer : public kestova::Responder {
 public:
  void resolve(std::string json_text) override { record(true, std::move(json_text)); }
  void reject(std::string message) override { record(false, std::move(message)); }

  // Waits for the answer; a call left unanswered for a minute counts as refused.
  bool wait() {
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, std::chrono::minutes(1), [this] { return done_; })) {
      value = "(no answer)";
      return false;
    }
    return true;
  }

  bool resolved = false;
  std::string value;

 private:
  void record(bool ok, std::string text) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    resolved = ok;
    value = std::move(text);
    done_ = true;
    answered_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable answered_;
  bool done_ = false;
};

class Writer {
 public:
  Writer(std::shared_ptr<kestova::testing::RecordingApp> app, kestova::ManagedState state)
      : app_(std::move(app)), state_(std::move(state)), window_(app_->add_window("main")) {}

  // The answer's JSON, or nothing (with the rejection in `error`) when the command refused.
  // `request` goes out as the page sends it, under "request".
  std::optional<json> invoke(const std::string& name, json request, std::string& error) {
    auto answer = std::make_shared<Answer>();
    json args{{"request", std::move(request)}};
    if (!kestova::dispatch_invoke({name, std::move(args), app_, window_}, answer, state_)) {
      error = "Command " + name + " not found";
      return std::nullopt;
    }
    if (!answer->wait() || !answer->resolved) {
      error = answer->value;
      return std::nullopt;
    }
    return json::parse(answer->value, nullptr, /*allow_exceptions=*/false);
  }

 private:
  std::shared_ptr<kestova::testing::RecordingApp> app_;
  kestova::ManagedState state_;
  std::shared_ptr<kestova::WindowHandle> window_;
};

std::string sha256_hex(const std::string& bytes) {
  kestova::Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

// {"notes": [digest or null, ...], "metadata": ..., "appState": ...}: each note's text as
// read_file answers it (by digest; null when it is refused, e.g. before its first save), the
// answers of get_metadata and get_app_state.
json read_back(Writer& writer, const fs::path& notes_folder, std::string& error) {
  json out{{"notes", json::array()}};
  for (int note = 0; note < kestova::crash::kNotes; ++note) {
    std::string refused;
    const auto text = writer.invoke(
        "read_file", {{"filePath", kestova::crash::note_path(notes_folder, note).string()}},
        refused);
    out["notes"].push_back(text && text->is_string() ? json(sha256_hex(text->get<std::string>()))
                                                     : json());
  }
  auto metadata = writer.invoke("get_metadata", json::object(), error);
  if (!metadata) return nullptr;
  auto state = writer.invoke("get_app_state", json::object(), error);
  if (!state) return nullptr;
  out["metadata"] = std::move(*metadata);
  out["appState"] = std::move(*state);
  return out;
}

json arguments_of(const Operation& op, const fs::path& notes_folder) {
  switch (op.kind) {
    case Kind::kNote:
      return {{"filePath", kestova::crash::note_path(notes_folder, op.note).string()},
              {"content", kestova::crash::note_text(op.note, op.version)}};
    case Kind::kMetadata:
      return {{"metadata", kestova::crash::notes_metadata(notes_folder, op.version)}};
    case Kind::kAppState:
      return {{"state", kestova::crash::app_state(op.version)}};
  }
  return nullptr;
}

// A save as it must never be done: the note truncated, then written a chunk at a time.
bool write_note_in_place(const fs::path& note, const std::string& text) {
  const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  for (size_t at = 0; at < text.size(); at += 4096) {
    const size_t size = std::min<size_t>(4096, text.size() - at);
    if (::write(fd, text.data() + at, size) != static_cast<ssize_t>(size)) break;
    ::usleep(50);
  }
  return ::close(fd) == 0;
}

const char* command_of(Kind kind) {
  switch (kind) {
    case Kind::kNote:
      return "write_file";
    case Kind::kMetadata:
      return "save_metadata";
    case Kind::kAppState:
      return "save_app_state";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_writer NOTES_FOLDER [--add-root] OPERATION...\n");
    return 2;
  }
  const fs::path notes_folder = argv[1];
  bool add_root = false;
  bool tear_notes = false;
  std::vector<Operation> operations;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--add-root") {
      add_root = true;
    } else if (arg == "--tear-notes") {
      tear_notes = true;
    } else if (auto op = Operation::decode(arg)) {
      operations.push_back(*op);
    } else {
      std::fprintf(stderr, "crash_writer: not an operation: %s\n", argv[i]);
      return 2;
    }
  }

  auto app = std::make_shared<kestova::testing::RecordingApp>();
  kestova::ManagedState state;
  if (const auto started = kestova::setup_app(app, kestova::LaunchMode{}, state); !started.ok()) {
    say("setup-failed " + started.message());
    ::_exit(3);
  }
  say("ready");
  Writer writer(app, state);

  std::string error;
  if (add_root && !writer.invoke("add_root", {{"folderPath", notes_folder.string()}}, error)) {
    say("setup-failed add_root: " + error);
    ::_exit(3);
  }
  const json read = read_back(writer, notes_folder, error);
  if (read.is_null()) {
    say("setup-failed read back: " + error);
    ::_exit(3);
  }
  say("read " + read.dump());

  for (size_t i = 0; i < operations.size(); ++i) {
    say("begin " + std::to_string(i));
    const Operation& op = operations[i];
    if (tear_notes && op.kind == Kind::kNote) {
      if (!write_note_in_place(kestova::crash::note_path(notes_folder, op.note),
                               kestova::crash::note_text(op.note, op.version))) {
        say("failed " + std::to_string(i) + " in-place write");
        ::_exit(4);
      }
    } else if (!writer.invoke(command_of(operations[i].kind),
                              arguments_of(operations[i], notes_folder), error)) {
      say("failed " + std::to_string(i) + " " + error);
      ::_exit(4);
    }
    say("done " + std::to_string(i));
  }
  say("end");
  // The test may still mean to kill the process now that the saves are over: it stays until
  // the test closes its standard input (or ends). The background threads (watchers, the sync
  // scheduler) are not wound down: the next start must cope with whatever a process leaves
  // behind, and this is the quickest way out.
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  ::_exit(0);
}
