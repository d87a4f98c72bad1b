// One HTTPS exchange at a time, blocking the calling thread for at most the request's time-out.
// Only https URLs are fetched and the server's certificate is always verified against the
// system's trusted roots; redirects are not followed. Request headers (and so any bearer token)
// never appear in an error text. Safe from any thread; each call builds its own client.
//
// Test hook: when KESTOVA_TEST_CA_FILE names a PEM file, the certificates in it are trusted in
// place of the system's roots (verification stays on), so tests can talk to a local server.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kestova {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;      // "Name: value" lines added to the client's defaults
  std::string body;                      // sent with POST
  std::chrono::milliseconds timeout{0};  // for the whole exchange, body included
  // Read the body under this many bytes; nothing: the exchange ends once the status and headers
  // are in, and the body is never read.
  std::optional<std::size_t> body_limit;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Set when the status and headers arrived but the body could not be read whole (larger than
  // the limit, the connection broke, the time-out struck); `body` then holds what was read.
  std::optional<std::string> body_error;
};

// The server's answer, or the client's error text when no answer arrived: a transport or TLS
// failure, the time-out, a URL that is not https, or a status from 400 to 599 ("HTTP status
// 404").
Result<HttpResponse> http_send(const HttpRequest& request);

// The address named by the environment variable `variable` with `path` appended (a trailing "/"
// of the address dropped), or nothing when the variable is unset or empty.
std::optional<std::string> endpoint_from_environment(const char* variable, const char* path);

}  // namespace kestova
