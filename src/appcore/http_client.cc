#include "appcore/http_client.h"

#include <cstdlib>
#include <memory>
#include <type_traits>

#include <curl/curl.h>
#include <dlfcn.h>

#include "appcore/app_version.h"
#include "base/utf8.h"

namespace kestova {
namespace {

// The HTTP client library, opened on the first exchange rather than linked: it and the TLS, LDAP,
// SSH and PKCS#11 libraries it pulls in would otherwise be loaded, relocated and initialised at
// every start (about 2 MB of the process's memory), though a request is sent only when an
// update or telemetry endpoint is configured.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* curl);
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The library with its global state set up, or null when it cannot be opened. Safe from any
// thread; the library stays loaded for the life of the process.
const CurlLibrary* curl_library() {
  static const CurlLibrary* library = []() -> const CurlLibrary* {
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static CurlLibrary loaded;
    bool complete = true;
    auto bind = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      complete = complete && function != nullptr;
    };
    bind(loaded.global_init, "curl_global_init");
    bind(loaded.easy_init, "curl_easy_init");
    bind(loaded.easy_cleanup, "curl_easy_cleanup");
    bind(loaded.easy_setopt, "curl_easy_setopt");
    bind(loaded.easy_perform, "curl_easy_perform");
    bind(loaded.easy_getinfo, "curl_easy_getinfo");
    bind(loaded.easy_strerror, "curl_easy_strerror");
    bind(loaded.slist_append, "curl_slist_append");
    bind(loaded.slist_free_all, "curl_slist_free_all");
    if (!complete || loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &loaded;
  }();
  return library;
}

struct Exchange {
  const CurlLibrary* lib = nullptr;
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
    exchange->lib->easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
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
  void operator()(CURL* curl) const { curl_library()->easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_library()->slist_free_all(list); }
};

std::string status_error(long status) { return "HTTP status " + std::to_string(status); }

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request) {
  const CurlLibrary* lib = curl_library();
  if (lib == nullptr) return fail("could not start the HTTP client");
  std::unique_ptr<CURL, CurlDeleter> curl(lib->easy_init());
  if (!curl) return fail("could not start the HTTP client");

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& header : request.headers) {
    curl_slist* next = lib->slist_append(headers.get(), header.c_str());
    if (next == nullptr) return fail("could not start the HTTP client");
    headers.release();
    headers.reset(next);
  }

  Exchange exchange;
  exchange.lib = lib;
  exchange.curl = curl.get();
  exchange.body_limit = request.body_limit;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string user_agent = std::string("Kestova/") + kAppVersion;

  CURL* c = curl.get();
  lib->easy_setopt(c, CURLOPT_URL, request.url.c_str());
  lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  lib->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca_file = std::getenv("KESTOVA_TEST_CA_FILE"); ca_file && *ca_file) {
    lib->easy_setopt(c, CURLOPT_CAINFO, ca_file);
    lib->easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  lib->easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  lib->easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  lib->easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  lib->easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
  lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib->easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
  if (request.body_limit) {
    // Refuses an announced length over the limit before any of the body is read.
    lib->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.body_limit));
  }
  if (headers) lib->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    lib->easy_setopt(c, CURLOPT_POST, 1L);
    lib->easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    lib->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    return fail("unsupported HTTP method " + request.method);
  }

  const CURLcode code = lib->easy_perform(c);
  // The message may quote the URL, which came from the environment as bytes.
  const std::string error_text =
      lossy_utf8(error_buffer[0] != '\0' ? error_buffer : lib->easy_strerror(code));

  HttpResponse response;
  lib->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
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
