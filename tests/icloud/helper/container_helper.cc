// A second process on a container, for the tests that need two: runs bridge calls as the
// command line says and prints each call's code and message, one line each ("{code} {message}").
//
//   icloud_container_helper upsert TYPE NAME PAYLOAD BASE
//   icloud_container_helper upsert-asset NAME PAYLOAD FILE BASE
//   icloud_container_helper race GO_FILE TYPE NAME PAYLOAD BASE   (waits until GO_FILE exists)
//   icloud_container_helper burst COUNT TYPE NAME_PREFIX          (COUNT new records)
//   icloud_container_helper query TYPE OUTPUT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "container/cloudkit_bridge.h"

namespace {

constexpr char kContainer[] = "iCloud.com.orvanto.kestova";

void print(uint8_t code, const std::vector<char>& buffer) {
  std::printf("%d %s\n", code, buffer.data());
  std::fflush(stdout);
}

uint8_t upsert(const char* type, const char* name, const char* payload, const char* base) {
  std::vector<char> buffer(4096, '\0');
  const uint8_t code = notes_cloudkit_upsert(kContainer, type, name, "entity", "W", payload, base,
                                             1, 1000, buffer.data(), buffer.size());
  print(code, buffer);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "upsert") {
    upsert(argv[2], argv[3], argv[4], argv[5]);
  } else if (args.size() == 5 && args[0] == "upsert-asset") {
    std::vector<char> buffer(4096, '\0');
    print(notes_cloudkit_upsert_asset(kContainer, argv[2], "asset-entity", "W", argv[3], argv[4],
                                      argv[5], 1, 1000, buffer.data(), buffer.size()),
          buffer);
  } else if (args.size() == 6 && args[0] == "race") {
    // Started beside its rivals; all of them begin once the test creates the file.
    while (!std::filesystem::exists(args[1])) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    upsert(argv[3], argv[4], argv[5], argv[6]);
  } else if (args.size() == 4 && args[0] == "burst") {
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
      const std::string name = args[3] + std::to_string(i);
      upsert(argv[3], name.c_str(), ("{\"n\":" + std::to_string(i) + "}").c_str(), "");
    }
  } else if (args.size() == 3 && args[0] == "query") {
    std::vector<char> buffer(4096, '\0');
    print(notes_cloudkit_query(kContainer, argv[2], "", argv[3], buffer.data(), buffer.size()),
          buffer);
  } else {
    std::fprintf(stderr, "icloud_container_helper: unknown command\n");
    return 2;
  }
  return 0;
}
