#include "support/mssql/mssql_stand_in.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/mssql/tds_channel.h"
#include "support/mssql/tds_codec.h"
#include "support/tds/tds_stand_in.h"

namespace monitor::testing::mssql {

struct CannedReply {
  Reply reply;
  // COLMETADATA and ROW tokens of each result set, and the rows' offsets in it (for a disconnect
  // in the middle), or the error that a bad canned cell gave.
  struct Encoded {
    std::string tokens;
    std::vector<std::size_t> row_starts;  // where each row begins, then the end
  };
  std::vector<Encoded> results;
  std::optional<std::string> problem;
};

namespace {

constexpr std::uint8_t kDoneToken = 0xFD;
constexpr std::uint8_t kDoneProcToken = 0xFE;
constexpr std::uint8_t kDoneInProcToken = 0xFF;

std::shared_ptr<CannedReply> encode(Reply reply);

SSL_CTX* make_tls_context(const ServerCertificate& certificate, std::string& problem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // TDS 7 servers speak TLS 1.2; no session tickets, which would follow the handshake.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  BIO* cert_bio = BIO_new_mem_buf(certificate.certificate_pem.data(), static_cast<int>(certificate.certificate_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    problem = "stand-in: the certificate or key does not load";
    SSL_CTX_free(ctx);
    ctx = nullptr;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  return ctx;
}

}  // namespace

Reply Reply::rows(ResultSet result) {
  Reply r;
  r.results.push_back(std::move(result));
  return r;
}

Reply Reply::failure(ServerError error) {
  Reply r;
  r.error = std::move(error);
  return r;
}

Reply Reply::no_answer() {
  Reply r;
  r.never_answer = true;
  return r;
}

Result<std::unique_ptr<MssqlStandIn>> MssqlStandIn::start(Options options) {
  SSL_CTX* tls = nullptr;
  if (options.encryption != Encryption::kNotSupported) {
    if (!options.certificate) return Error("stand-in: encryption needs a certificate");
    std::string problem;
    tls = make_tls_context(*options.certificate, problem);
    if (!tls) return Error(problem);
  }
  auto listener = tds::listen_tcp(options.address, options.port);
  if (!listener) {
    SSL_CTX_free(tls);
    return std::move(listener).error();
  }
  return std::unique_ptr<MssqlStandIn>(new MssqlStandIn(listener->fd, listener->port, std::move(options), tls));
}

MssqlStandIn::MssqlStandIn(int listener, std::uint16_t port, Options options, SSL_CTX* tls)
    : listener_(listener), port_(port), options_(std::move(options)), tls_(tls) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

MssqlStandIn::~MssqlStandIn() {
  stop();
  SSL_CTX_free(tls_);
}

void MssqlStandIn::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);  // wakes a connection blocked in send
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  if (listener_ >= 0) ::close(std::exchange(listener_, -1));
}

void MssqlStandIn::answer(std::string sql, std::vector<ParamValue> params, Reply reply) {
  auto canned = encode(std::move(reply));
  std::lock_guard lock(mu_);
  canned_[{std::move(sql), std::move(params)}] = std::move(canned);
}

void MssqlStandIn::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<Login> MssqlStandIn::logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}

std::vector<Request> MssqlStandIn::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void MssqlStandIn::accept_loop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    const std::size_t connection = logins_.size();
    logins_.emplace_back();
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

std::shared_ptr<const CannedReply> MssqlStandIn::find_reply(const Request& request) const {
  std::vector<ParamValue> values;
  for (const ReceivedParam& p : request.params) values.push_back(p.value);
  Handler handler;
  {
    std::lock_guard lock(mu_);
    if (auto it = canned_.find({request.sql, values}); it != canned_.end()) return it->second;
    handler = handler_;
  }
  if (handler) {
    if (std::optional<Reply> reply = handler(request)) return encode(std::move(*reply));
  }
  return encode(Reply::failure({50000, "stand-in: no canned answer for this statement"}));
}

namespace {

std::shared_ptr<CannedReply> encode(Reply reply) {
  auto canned = std::make_shared<CannedReply>();
  for (const ResultSet& set : reply.results) {
    CannedReply::Encoded e;
    e.tokens = encode_column_metadata(set.columns);
    for (const auto& row : set.rows) {
      e.row_starts.push_back(e.tokens.size());
      auto encoded = encode_row(set.columns, row);
      if (!encoded) {
        canned->problem = encoded.error().display();
        break;
      }
      e.tokens += *encoded;
    }
    e.row_starts.push_back(e.tokens.size());
    canned->results.push_back(std::move(e));
  }
  canned->reply = std::move(reply);
  return canned;
}

// The whole answer to a batch or an sp_executesql call.
std::string full_answer(const CannedReply& canned, bool rpc) {
  if (canned.problem) {
    return encode_error({50000, *canned.problem}) + encode_done(kDoneToken, kDoneError, 0);
  }
  const Reply& reply = canned.reply;
  std::string out;
  const std::uint8_t done = rpc ? kDoneInProcToken : kDoneToken;
  for (std::size_t i = 0; i < canned.results.size(); ++i) {
    out += canned.results[i].tokens;
    const bool last = i + 1 == canned.results.size() && !reply.error;
    const std::uint16_t status = kDoneCount | (last && !rpc ? 0 : kDoneMore);
    out += encode_done(done, status, reply.results[i].rows.size());
  }
  if (reply.error) out += encode_error(*reply.error);
  if (rpc) {
    out += encode_return_status(reply.error ? 1 : 0);
    out += encode_done(kDoneProcToken, reply.error ? kDoneError : 0, 0);
  } else if (reply.error || canned.results.empty()) {
    out += encode_done(kDoneToken, reply.error ? kDoneError : 0, 0);
  }
  return out;
}

// What goes out before a disconnect: the first result set's rows up to the cut.
std::string cut_answer(const CannedReply& canned) {
  if (canned.results.empty()) return {};
  const auto& e = canned.results.front();
  const std::size_t rows = std::min(*canned.reply.disconnect_after_rows, e.row_starts.size() - 1);
  std::size_t end = e.row_starts[rows];
  if (canned.reply.disconnect_mid_row && rows + 1 < e.row_starts.size()) {
    end += (e.row_starts[rows + 1] - e.row_starts[rows]) / 2;
  }
  return e.tokens.substr(0, end);
}

std::uint8_t answer_encryption(Encryption mode, std::uint8_t client) {
  switch (mode) {
    case Encryption::kNotSupported: return kEncryptNotSupported;
    case Encryption::kRequired: return kEncryptRequired;
    case Encryption::kOptional:
      if (client == kEncryptRequired) return kEncryptOn;
      return client;
  }
  return kEncryptNotSupported;
}

}  // namespace

void MssqlStandIn::serve(int fd, std::size_t connection) {
  struct Closer {
    MssqlStandIn& server;
    int fd;
    ~Closer() {
      {
        std::lock_guard lock(server.mu_);
        std::erase(server.open_fds_, fd);
      }
      ::close(fd);
    }
  } closer{*this, fd};
  TdsChannel channel(fd, stopping_);
  auto update_login = [&](auto&& change) {
    std::lock_guard lock(mu_);
    change(logins_[connection]);
  };
  auto send_error = [&](const ServerError& e) {
    channel.write_message(kTabularResult, encode_error(e) + encode_done(kDoneToken, kDoneError, 0));
  };

  tds::Message m;
  if (!channel.read_message(m) || m.type != kPreLogin) return;
  const std::uint8_t client = prelogin_encryption(m.data).value_or(kEncryptNotSupported);
  const std::uint8_t server = answer_encryption(options_.encryption, client);
  update_login([&](Login& l) { l.client_encryption = client; });
  if (!channel.write_message(kTabularResult, tds::prelogin_reply(server))) return;
  const bool encrypt = server != kEncryptNotSupported && client != kEncryptNotSupported;
  if (server == kEncryptRequired && client == kEncryptNotSupported) return;  // as SQL Server: no login
  const bool login_only = server == kEncryptOff && client == kEncryptOff;
  if (encrypt && !channel.start_tls(tls_)) return;

  if (!channel.read_message(m) || m.type != kLogin7) return;
  auto login = decode_login7(m.data);
  if (!login) return send_error({18456, login.error().display(), 14});
  login->client_encryption = client;
  login->tls = channel.tls();
  if (login_only) channel.end_tls();
  const bool user_ok = login->user == options_.user && login->password == options_.password;
  const bool database_ok = login->database == options_.database;
  const bool intent_ok = login->read_only_intent || !options_.require_read_only_intent;
  login->accepted = user_ok && database_ok && intent_ok;
  update_login([&](Login& l) { l = *login; });
  const std::string failed = "Login failed for user '" + login->user + "'.";
  if (!user_ok) return send_error({18456, failed, 14});
  if (!database_ok) {
    channel.write_message(kTabularResult,
                          encode_error({4060,
                                        "Cannot open database \"" + login->database +
                                            "\" requested by the login. The login failed.",
                                        11}) +
                              encode_error({18456, failed, 14}) + encode_done(kDoneToken, kDoneError, 0));
    return;
  }
  if (!intent_ok) return send_error({18456, failed + " The stand-in requires read-only application intent.", 14});
  if (!channel.write_message(kTabularResult, encode_login_accepted(login->database, login->tds_version))) return;

  bool answer_attention = true;
  while (channel.read_message(m)) {
    if (m.type == kAttention) {
      if (answer_attention) channel.write_message(kTabularResult, encode_done(kDoneToken, kDoneAttention, 0));
      continue;
    }
    Request request;
    if (m.type == kRpc) {
      auto decoded = decode_rpc(m.data);
      if (!decoded) {
        send_error({50000, decoded.error().display()});
        continue;
      }
      request = std::move(*decoded);
    } else if (m.type == kSqlBatch) {
      auto text = decode_sql_batch(m.data);
      if (!text) {
        send_error({50000, text.error().display()});
        continue;
      }
      request.sql = std::move(*text);
    } else {
      send_error({50000, "stand-in: unexpected message type " + std::to_string(m.type)});
      continue;
    }
    request.connection = connection;
    request.encrypted = channel.tls();
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    }
    const std::shared_ptr<const CannedReply> canned = find_reply(request);
    const Reply& reply = canned->reply;
    if (reply.never_answer) {
      answer_attention = !reply.ignore_attention;
      continue;
    }
    answer_attention = true;
    if (reply.disconnect_after_rows) {
      channel.write_message(kTabularResult, cut_answer(*canned), false);
      break;
    }
    if (!channel.write_message(kTabularResult, full_answer(*canned, request.rpc))) break;
  }
}

}  // namespace monitor::testing::mssql
