#include "appcore/http_client.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "appcore/app_version.h"
#include "base/utf8.h"

namespace kestova {
namespace {

struct Exchange {
  CURL* curl = nullptr;
  std::optional<std::size_t> body_limit;
  std::string body;
  bool headers_complete = false;  // a final (not 1xx) status and its headers are in
  bool over_limit = false;
  bool stopped_at_headers = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) exchange->headers_complete = true;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (n == 0) return 0;
  if (!exchange->body_limit) {
    // The caller does not want the body: end the exchange here, as an answer.
    exchange->stopped_at_headers = true;
    return 0;
  }
  if (exchange->body.size() + n > *exchange->body_limit) {
    exchange->over_limit = true;
    return 0;
  }
  exchange->body.append(data, n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string status_error(long status) { return "HTTP status " + std::to_string(status); }

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("could not start the HTTP client");

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& header : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), header.c_str());
    if (next == nullptr) return fail("could not start the HTTP client");
    headers.release();
    headers.reset(next);
  }

  Exchange exchange;
  exchange.curl = curl.get();
  exchange.body_limit = request.body_limit;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string user_agent = std::string("Kestova/") + kAppVersion;

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca_file = std::getenv("KESTOVA_TEST_CA_FILE"); ca_file && *ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
  if (request.body_limit) {
    // Refuses an announced length over the limit before any of the body is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.body_limit));
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    return fail("unsupported HTTP method " + request.method);
  }

  const CURLcode code = curl_easy_perform(c);
  // The message may quote the URL, which came from the environment as bytes.
  const std::string error_text =
      lossy_utf8(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));

  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // An announced length over the limit is refused while the headers are read; it is still an
  // answer whose body could not be read.
  const bool answered = exchange.headers_complete || code == CURLE_FILESIZE_EXCEEDED;
  if (code != CURLE_OK && !answered) return fail(error_text);
  if (response.status >= 400 && response.status <= 599) return fail(status_error(response.status));
  response.body = std::move(exchange.body);
  if (code != CURLE_OK && !exchange.stopped_at_headers && request.body_limit) {
    response.body_error =
        exchange.over_limit || code == CURLE_FILESIZE_EXCEEDED
            ? "response body is larger than " + std::to_string(*request.body_limit) + " bytes"
            : error_text;
  }
  return response;
}

std::optional<std::string> endpoint_from_environment(const char* variable, const char* path) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string url = value;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + path;
}

}  // namespace kestova
