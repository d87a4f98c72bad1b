// A fresh container folder named by KESTOVA_CLOUDKIT_CONTAINER for each test, with short-hand
// calls of the bridge that answer (code, message), the test hooks (fault file, short deadline)
// and a second process on the same container (icloud_container_helper).
//
// With KESTOVA_TEST_CONTAINER=server (test_server.h) the container is instead a new role of the
// test server, each test's own; the fault file stays in the folder (KESTOVA_CLOUDKIT_TEST_FAULTS
// names it) and the server container's asset cache is the test's own too.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "container/cloudkit_bridge.h"
#include "container/container.h"
#include "container/notifications.h"
#include "icloud/test_server.h"
#include "support/temp_dir.h"

namespace kestova::testing {

inline constexpr char kContainerId[] = "iCloud.com.orvanto.kestova";

struct Answer {
  int code = -1;
  std::string message;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << "{" << answer.code << ", \"" << answer.message << "\"}";
}

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container_ = tmp_ / "container";
    ::unsetenv(cloudkit::kTestDeadlineVariable);
    if (container_tests_on_server()) {
      std::filesystem::create_directories(container_);
      std::string error;
      const std::string role = new_test_role("", &error);
      ASSERT_NE(role, "") << error;
      ::setenv(cloudkit::kContainerVariable, test_server_uri(role).c_str(), 1);
      ::setenv(cloudkit::kTestFaultFileVariable, (container_ / cloudkit::kTestFaultFile).c_str(),
               1);
      ::setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
    } else {
      ::setenv(cloudkit::kContainerVariable, container_.c_str(), 1);
    }
    ASSERT_TRUE(notes_cloudkit_is_available());
  }
  void TearDown() override {
    cloudkit::test_reset_notifications();
    ::unsetenv(cloudkit::kContainerVariable);
    ::unsetenv(cloudkit::kTestDeadlineVariable);
    ::unsetenv(cloudkit::kTestFaultFileVariable);
    if (container_tests_on_server()) ::unsetenv("XDG_CACHE_HOME");
  }

  static Answer upsert(const char* type, const char* name, const char* payload,
                       const char* base = "", const char* workspace = "W",
                       const char* entity = "entity") {
    std::vector<char> buffer(4096, '\0');
    const int code = notes_cloudkit_upsert(kContainerId, type, name, entity, workspace, payload,
                                           base, 7, 1700000000000, buffer.data(), buffer.size());
    return {code, buffer.data()};
  }
  static Answer upsert_asset(const char* name, const char* payload, const std::string& file,
                             const char* base = "") {
    std::vector<char> buffer(4096, '\0');
    const int code =
        notes_cloudkit_upsert_asset(kContainerId, name, "asset-entity", "W", payload, file.c_str(),
                                    base, 1, 1000, buffer.data(), buffer.size());
    return {code, buffer.data()};
  }
  static Answer remove(const char* names_json) {
    std::vector<char> buffer(4096, '\0');
    const int code =
        notes_cloudkit_delete_records(kContainerId, names_json, buffer.data(), buffer.size());
    return {code, buffer.data()};
  }
  // The query's answer; its records in `records` when it succeeded.
  Answer query(const char* type, const char* workspace = "",
               nlohmann::json* records = nullptr) const {
    std::vector<char> buffer(4096, '\0');
    const std::string out = (tmp_ / "query.json").string();
    std::filesystem::remove(out);
    const int code = notes_cloudkit_query(kContainerId, type, workspace, out.c_str(), buffer.data(),
                                          buffer.size());
    if (code == 0 && records != nullptr) *records = nlohmann::json::parse(tmp_.read(out));
    return {code, buffer.data()};
  }
  static Answer ensure_subscriptions() {
    std::vector<char> buffer(4096, '\0');
    const int code =
        notes_cloudkit_ensure_subscriptions(kContainerId, buffer.data(), buffer.size());
    return {code, buffer.data()};
  }

  void write_faults(const nlohmann::json& faults) const {
    tmp_.write(container_ / cloudkit::kTestFaultFile, faults.dump());
  }
  static void set_deadline_ms(int ms) {
    ::setenv(cloudkit::kTestDeadlineVariable, std::to_string(ms).c_str(), 1);
  }

  // Runs the helper process to its end and answers its output lines.
  static std::vector<std::string> run_helper(const std::string& arguments) {
    FILE* pipe = ::popen((std::string(KESTOVA_CONTAINER_HELPER) + " " + arguments).c_str(), "r");
    return read_lines(pipe);
  }
  static std::vector<std::string> read_lines(FILE* pipe) {
    std::vector<std::string> lines;
    if (pipe == nullptr) return lines;
    char line[8192];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    return lines;
  }

  // Points the stored record `record_name` at the asset file `stored`, as anyone who may write
  // the shared container can.
  void set_stored_asset_file(const std::string& record_name, const std::string& stored) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((container_ / "container.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE records SET asset_file = ?1 WHERE record_name = ?2",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, stored.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, record_name.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    EXPECT_EQ(sqlite3_changes(db), 1) << record_name;
    sqlite3_close(db);
  }

  TempDir tmp_;
  std::filesystem::path container_;
};

// A single-quoted shell word.
inline std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace kestova::testing
