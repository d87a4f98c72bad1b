/*
 * Checks that one running instance holds a data folder and that a later start can ask it to show
 * its window. A claim lasts as long as the object returned by claim_instance(), and listen() on
 * that object answers ask_to_raise() over a local socket. Claiming and listening are separate
 * steps, so a folder can be held while nobody answers yet.
 */
#include "app/single_instance.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/no_new_threads.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(SingleInstance, TheSocketGoesToTheRuntimeFolderElseTheDataFolderWhenItFits) {
  // 101 bytes leave too little of the 108 that Linux allows for a socket path to add a file name.
  const std::string long_folder = "/" + std::string(100, 'r');
  const struct {
    const char* what;
    std::string data_dir;
    const char* runtime;
    std::string folder;  // "" when there is none
  } cases[] = {
      {"runtime folder", "/home/u/data", "/run/user/1000", "/run/user/1000"},
      {"no runtime folder", "/home/u/data", nullptr, "/home/u/data"},
      {"relative runtime folder", "/home/u/data", "run", "/home/u/data"},
      {"runtime folder too long", "/home/u/data", long_folder.c_str(), "/home/u/data"},
      {"both too long", long_folder, long_folder.c_str(), ""},
  };
  for (const auto& c : cases) {
    const auto path = instance_socket_path(c.data_dir, c.runtime);
    EXPECT_EQ(path ? path->parent_path().native() : "", c.folder) << c.what;
  }
  // One socket per data folder.
  EXPECT_NE(instance_socket_path("/a", "/run"), instance_socket_path("/b", "/run"));
}

TEST(SingleInstance, OnlyTheFirstClaimHoldsAndALaterStartAsksItToRaise) {
  TempDir dir;
  const fs::path data = dir / "data";
  ::unsetenv("XDG_RUNTIME_DIR");
  auto first = claim_instance(data);
  ASSERT_TRUE(first.ok() && *first) << (first.ok() ? "" : first.message());
  auto second = claim_instance(data);
  ASSERT_TRUE(second.ok());
  // A folder already held is not an error: the result is ok but holds no claim.
  EXPECT_FALSE(*second);
  EXPECT_TRUE(*claim_instance(dir / "other"));  // another data folder is free

  // Nobody listens yet: the asker gives up after its patience.
  const Status unheard = ask_to_raise(data, std::chrono::milliseconds(200));
  ASSERT_FALSE(unheard.ok());
  EXPECT_TRUE(unheard.message().starts_with("Kestova is already running on " + data.native() +
                                            ", but could not be asked to show its window: "))
      << unheard.message();

  // Atomic because the callback runs on the listening thread while the test reads the count here.
  std::atomic<int> raised = 0;
  {
    // Without a thread to listen on, listening fails and leaves no socket behind; the claim
    // holds all the same.
    testing::NoNewThreads no_threads;
    const Status unheard_listener = (*first)->listen([&] { ++raised; });
    ASSERT_FALSE(unheard_listener.ok());
    EXPECT_EQ(unheard_listener.message(), "No thread could be started to listen on the socket.");
    EXPECT_FALSE(fs::exists(*instance_socket_path(fs::canonical(data), nullptr)));
    EXPECT_FALSE(*claim_instance(data));
  }
  ASSERT_TRUE((*first)->listen([&] { ++raised; }).ok());
  EXPECT_TRUE(ask_to_raise(data, std::chrono::seconds(5)).ok());
  EXPECT_TRUE(ask_to_raise(data, std::chrono::seconds(5)).ok());
  // Read without waiting, so ask_to_raise() may return only after the callback has run.
  EXPECT_EQ(raised, 2);

  // Destroying the claim frees the folder, so the next start can take it.
  first->reset();  // the first instance ends
  auto after = claim_instance(data);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(*after);
}

}  // namespace
}  // namespace kestova
