/*
 * Runs a small HTTPS server on the loopback address for tests, and sets environment variables for
 * the length of a scope. The constructor makes a certificate, opens a listening socket and starts
 * a thread that takes one connection at a time, reads one request, records it and sends the canned
 * reply. The mutex guards the reply, the recorded requests and the current connection, which the
 * test's thread shares with the server's. A pipe wakes the server thread when the object is
 * destroyed.
 */
#include "appcore/https_test_server.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestova::testing {
namespace fs = std::filesystem;

void make_certificate(const fs::path& key, const fs::path& certificate) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
}

HttpsTestServer::HttpsTestServer(const fs::path& dir) : certificate_(dir / "server-cert.pem") {
  // A client that drops a large answer half-way must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  const fs::path key = dir / "server-key.pem";
  make_certificate(key, certificate_);

  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, certificate_.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("could not load the test certificate");
  }

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, and getsockname() reads it back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 8) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("could not listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, when the context, socket and pipe it uses are ready.
  thread_ = std::thread([this] { serve(); });
}

HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(mutex_);
    // Ends a read or write that the server thread may be blocked in, as join() would otherwise
    // wait for the client.
    if (connection_fd_ >= 0) ::shutdown(connection_fd_, SHUT_RDWR);
  }
  // The byte is never read, so the pipe stays readable and stops both the wait in answer() and the
  // loop in serve().
  [[maybe_unused]] const auto n = ::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  SSL_CTX_free(ctx_);
}

std::string HttpsTestServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HttpsTestServer::reply(CannedReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<ReceivedRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void HttpsTestServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so a waiting client cannot delay the stop.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      connection_fd_ = fd;
    }
    answer(fd);
    {
      std::lock_guard lock(mutex_);
      // Cleared before the descriptor is closed, since its number could be reused and the
      // destructor would then shut down something else.
      connection_fd_ = -1;
    }
    ::close(fd);
  }
}

namespace {

bool read_more(SSL* ssl, std::string& buffer) {
  char chunk[16384];
  const int n = SSL_read(ssl, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// SSL_write() may take part of the data, so the loop goes on from what was accepted.
bool write_all(SSL* ssl, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void HttpsTestServer::answer(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {  // e.g. the client refused the certificate
    SSL_free(ssl);
    return;
  }

  std::string buffer;
  size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(ssl, buffer)) {
      SSL_free(ssl);
      return;
    }
  }
  ReceivedRequest request;
  const std::string head = buffer.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // "POST /v1 HTTP/1.1" has spaces at 4 and 8, which gives the method "POST" and the 3 characters
  // "/v1" as target.
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.find(' ', sp1 + 1);
  request.method = request_line.substr(0, sp1);
  request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // line_end stands at the break before the next header. The last header has no break after it, so
  // find() returns npos and the loop ends.
  while (line_end != std::string::npos && line_end < head.size()) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Names are stored in lower case so that lookups work however the client wrote them; a
    // repeated header keeps its last value.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  const auto length = request.headers.find("content-length");
  const size_t body_size = length == request.headers.end() ? 0 : std::stoul(length->second);
  // The reads for the head may already have brought in part of the body. The loop fetches the rest
  // and stops early if the client closes.
  request.body = buffer.substr(head_end + 4);
  while (request.body.size() < body_size && read_more(ssl, request.body)) {
  }

  CannedReply reply;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply goes out, so a client that has its answer also finds its request
    // in requests().
    received_.push_back(request);
    reply = reply_;
  }
  if (reply.hang) {
    // Sends nothing and waits until the client sends more or closes, or the server is stopped.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    ::poll(fds, 2, -1);
  } else {
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
    response += "Content-Type: application/json\r\nConnection: close\r\n";
    // Without a length, the closing of the connection marks the end of the body.
    if (reply.announce_length) {
      response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    response += "\r\n" + reply.body;
    if (write_all(ssl, response)) SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // Copied at once, as changing the environment can invalidate the pointer from getenv().
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Restores the old value, or removes the variable if it was not set before. Nested scopes must end
// in reverse order.
ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace kestova::testing
