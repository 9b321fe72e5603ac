#include "support/https/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace monitor::testing::https {

struct HttpsServer::Impl {
  SSL_CTX* ctx = nullptr;
  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

CannedResponse ok(std::shared_ptr<const std::string> body) {
  CannedResponse r;
  r.content_length = body->size();
  r.body = std::move(body);
  return r;
}

CannedResponse ok(std::string body) { return ok(std::make_shared<const std::string>(std::move(body))); }

CannedResponse redirect(int status, const std::string& location) {
  CannedResponse r;
  r.status = status;
  r.reason = "Moved";
  r.headers.push_back("Location: " + location);
  r.body = std::make_shared<const std::string>();
  r.content_length = 0;
  return r;
}

Result<std::unique_ptr<HttpsServer>> HttpsServer::start(const TestPki& pki, const std::string& address,
                                                        std::uint16_t port) {
  // A client that goes away mid-body must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<HttpsServer> server(new HttpsServer());
  server->impl_ = std::make_unique<Impl>();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  server->impl_->ctx = ctx;
  if (!ctx || SSL_CTX_use_certificate_file(ctx, pki.server_certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, pki.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Error("could not load the test server certificate");
  }
  server->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->listener_ < 0) return Error::from_errno();
  int on = 1;
  ::setsockopt(server->listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return Error("bad address " + address);
  if (::bind(server->listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(server->listener_, 16) != 0) {
    return Error::from_errno();
  }
  server->thread_ = std::thread([s = server.get()] { s->run(); });
  return server;
}

HttpsServer::~HttpsServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void HttpsServer::serve(const std::string& path, CannedResponse response) {
  std::lock_guard lock(mu_);
  responses_[path] = std::move(response);
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpsServer::run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    answer(client);
    ::close(client);
  }
}

void HttpsServer::answer(int client) {
  SSL* ssl = SSL_new(impl_->ctx);
  SSL_set_fd(ssl, client);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  std::string path;
  if (head.starts_with("GET ")) path = head.substr(4, head.find(' ', 4) - 4);
  CannedResponse response;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(head);
    auto it = responses_.find(path);
    if (it != responses_.end()) {
      response = it->second;
    } else {
      response.status = 404;
      response.reason = "Not Found";
      response.body = std::make_shared<const std::string>();
      response.content_length = 0;
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\nConnection: close\r\n";
  for (const auto& h : response.headers) out += h + "\r\n";
  if (response.content_length) out += "Content-Length: " + std::to_string(*response.content_length) + "\r\n";
  out += "\r\n";
  bool sent = SSL_write(ssl, out.data(), static_cast<int>(out.size())) > 0;
  static const std::string kNoBody;
  const std::string& body = response.body ? *response.body : kNoBody;
  const std::size_t total = std::min(body.size(), response.body_bytes_sent.value_or(body.size()));
  for (std::size_t done = 0; sent && done < total && !stop_;) {
    const int chunk = static_cast<int>(std::min<std::size_t>(total - done, 65536));
    const int n = SSL_write(ssl, body.data() + done, chunk);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace monitor::testing::https
