#include "db/mysql_pool.h"

#include "db/mysql_error.h"

namespace monitor {

MysqlPooledConnection::MysqlPooledConnection(std::shared_ptr<MysqlPool> pool, std::unique_ptr<MysqlConnection> conn,
                                             Clock::Steady created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

MysqlPooledConnection& MysqlPooledConnection::operator=(MysqlPooledConnection&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    created_ = other.created_;
  }
  return *this;
}

MysqlPooledConnection::~MysqlPooledConnection() { release(); }

void MysqlPooledConnection::release() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), created_);
  conn_.reset();
  pool_.reset();
}

MysqlPool::MysqlPool(MysqlUrl url, MysqlConnectOptions connect, MysqlPoolOptions options, Clock& clock)
    : url_(std::move(url)), connect_(std::move(connect)), options_(options), clock_(clock) {
  if (options_.max_connections == 0) options_.max_connections = 1;
}

MysqlPool::~MysqlPool() = default;

Result<std::shared_ptr<MysqlPool>> MysqlPool::create(std::string_view url, const MysqlPoolOptions& options,
                                                     Clock& clock) {
  auto parsed = parse_mysql_url(url);
  if (!parsed) {
    return Error(parsed.error().display()).with_code({kMysqlPoolDomain, kMysqlPoolBadConfig, ""});
  }
  return create(*parsed, options, clock);
}

Result<std::shared_ptr<MysqlPool>> MysqlPool::create(const MysqlUrl& url, const MysqlPoolOptions& options,
                                                     Clock& clock) {
  auto connect = mysql_connect_options(url);
  if (!connect) return std::move(connect).error();
  std::shared_ptr<MysqlPool> pool(new MysqlPool(url, std::move(connect).value(), options, clock));
  if (options.connect_on_create) {
    auto first = pool->acquire();
    if (!first) return std::move(first).error();
  }
  return pool;
}

void MysqlPool::close_expired_locked(Clock::Steady now, std::deque<Idle>& closing) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (now - it->idle_since >= options_.idle_timeout || now - it->created >= options_.max_lifetime) {
      closing.push_back(std::move(*it));
      it = idle_.erase(it);
      --open_;
    } else {
      ++it;
    }
  }
}

Result<MysqlPooledConnection> MysqlPool::acquire() {
  const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  std::unique_lock lock(mu_);
  while (true) {
    std::deque<Idle> closing;
    close_expired_locked(clock_.steady_now(), closing);
    if (!closing.empty()) cv_.notify_all();
    if (!idle_.empty()) {
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      closing.clear();
      if (!options_.test_before_acquire || idle.conn->ping().ok()) {
        return MysqlPooledConnection(shared_from_this(), std::move(idle.conn), idle.created);
      }
      idle.conn.reset();  // failed its ping: replace it
      lock.lock();
      --open_;
      cv_.notify_all();
      continue;
    }
    if (open_ < options_.max_connections) {
      ++open_;
      lock.unlock();
      closing.clear();
      const auto created = clock_.steady_now();
      auto conn = MysqlConnection::open(url_, connect_);
      if (!conn) {
        lock.lock();
        --open_;
        cv_.notify_all();
        return std::move(conn).error();
      }
      return MysqlPooledConnection(shared_from_this(), std::move(conn).value(), created);
    }
    lock.unlock();
    closing.clear();
    lock.lock();
    if (!idle_.empty() || open_ < options_.max_connections) continue;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_ >= options_.max_connections) {
      return Error("timed out waiting for a MySQL connection from the pool")
          .with_code({kMysqlPoolDomain, kMysqlPoolAcquireTimeout, ""});
    }
  }
}

void MysqlPool::give_back(std::unique_ptr<MysqlConnection> conn, Clock::Steady created) {
  const auto now = clock_.steady_now();
  const bool keep = !conn->broken() && !conn->in_transaction() && now - created < options_.max_lifetime;
  if (!keep) conn.reset();  // closed outside the lock
  std::lock_guard lock(mu_);
  if (keep) {
    idle_.push_back(Idle{std::move(conn), created, now});
  } else {
    --open_;
  }
  cv_.notify_one();
}

size_t MysqlPool::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

size_t MysqlPool::idle_count() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace monitor
