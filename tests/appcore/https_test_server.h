// A small HTTPS server on 127.0.0.1 for the tests of the update check and telemetry: one
// connection at a time, HTTP/1.1, a self-signed certificate for 127.0.0.1 made with the openssl
// tool. It answers every request with the reply last set and records what it received. The
// client trusts it only through the KESTOVA_TEST_CA_FILE test hook; verification stays on.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

namespace kestova::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct CannedReply {
  int status = 200;
  std::string body = {};
  bool announce_length = true;  // false: no Content-Length, the body ends when the connection does
  bool hang = false;            // read the request, then never answer
};

// Writes a new key and a self-signed certificate for the address 127.0.0.1 (PEM files).
void make_certificate(const std::filesystem::path& key, const std::filesystem::path& certificate);

class HttpsTestServer {
 public:
  // Keeps its key and certificate in `dir`, which must outlive the server.
  explicit HttpsTestServer(const std::filesystem::path& dir);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::string url() const;  // "https://127.0.0.1:{port}"
  const std::filesystem::path& certificate() const { return certificate_; }

  void reply(CannedReply reply);
  std::vector<ReceivedRequest> requests() const;

 private:
  void serve();
  void answer(int fd);

  std::filesystem::path certificate_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;

  mutable std::mutex mutex_;
  CannedReply reply_;                      // guarded by mutex_
  std::vector<ReceivedRequest> received_;  // guarded by mutex_
  int connection_fd_ = -1;                 // guarded by mutex_

  std::thread thread_;
};

// Sets (or, given nothing, unsets) an environment variable for the life of the object and then
// restores it. Not for tests that run threads which read the environment meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kestova::testing
