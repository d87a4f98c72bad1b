// The single door from the page to the back end. The shell hands every call from a page
// (command name, JSON arguments, the calling window) to dispatch_invoke together with a
// responder; the dispatch finds the command in the command table or among the rows the
// application registered, takes its arguments, runs its body and answers through the responder
// exactly once. No GTK here.
//
// Threads: dispatch_invoke is called on the main thread. Synchronous commands answer before it
// returns; the asynchronous ones answer later from a worker thread, so a Responder must accept
// its one answer on any thread (the shell moves it to the main thread).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"

namespace kestova {

struct LibraryContext;
class SyncEngine;
struct WatchState;

// Answers one call of the page. Exactly one of the two is called, once, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  // The call resolves with this JSON text.
  virtual void resolve(std::string json_text) = 0;
  // The call is rejected with this text (the page sees the plain string).
  virtual void reject(std::string message) = 0;
};

struct Command;

// The shell's registry of the two managed objects and the application's own command rows,
// filled by the set-up hook. A command that needs an object that is not registered is rejected
// before its body runs.
struct ManagedState {
  std::shared_ptr<LibraryContext> library;
  std::shared_ptr<WatchState> watch_state;
  // Looked up after the command table; must outlive every call (a constant table).
  std::span<const Command> app_commands;
  // The sync engine installed in `library`, typed; handed with it to every command that takes
  // the library.
  std::shared_ptr<SyncEngine> sync_engine{};
};

struct CommandCall {
  std::string name;
  // The arguments object as the page sent it; nothing when the call carried raw bytes.
  std::optional<nlohmann::json> args;
  std::shared_ptr<AppHandle> app;
  // The window a call came from, for the commands that act on it (base/app_handle.h).
  std::shared_ptr<WindowHandle> window;
};

// True when `call.name` is one of the commands: the call has been answered, or an asynchronous
// task owns it and will answer it. False for an unknown name: the responder was not used and
// the shell answers "Command {} not found".
bool dispatch_invoke(CommandCall call, std::shared_ptr<Responder> responder,
                     const ManagedState& state);

class BlockingPool;

// The same, with the asynchronous commands' work on `pool` instead of the process's own pool
// (which is never torn down). `pool` must outlive every task it was given; tests use this to
// wait for and then end all work.
bool dispatch_invoke(CommandCall call, std::shared_ptr<Responder> responder,
                     const ManagedState& state, BlockingPool& pool);

}  // namespace kestova
