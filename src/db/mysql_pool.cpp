#include "db/mysql_pool.h"

#include <algorithm>

#include "db/mysql_error.h"

namespace monitor {
namespace {

// How often a waiting caller looks at the pool's clock for its deadline.
constexpr std::chrono::milliseconds kWaitSlice{50};

}  // namespace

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

void MysqlPool::dispatch_locked() {
  while (!waiters_.empty()) {
    Waiter* first = waiters_.front();
    if (!idle_.empty()) {
      first->handed = std::move(idle_.back());
      idle_.pop_back();
    } else if (open_ < options_.max_connections) {
      ++open_;
      first->may_open = true;
    } else {
      return;
    }
    waiters_.pop_front();
    first->ready.notify_one();
  }
}

Result<MysqlPooledConnection> MysqlPool::acquire() {
  const Clock::Steady deadline = clock_.steady_now() + options_.acquire_timeout;
  Waiter me;
  std::deque<Idle> closing;  // declared before the lock: closed after it is released
  {
    std::unique_lock lock(mu_);
    close_expired_locked(clock_.steady_now(), closing);
    waiters_.push_back(&me);
    dispatch_locked();
    while (!me.served()) {
      const Clock::Steady now = clock_.steady_now();
      if (now >= deadline) {
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
        return Error("timed out waiting for a MySQL connection from the pool")
            .with_code({kMysqlPoolDomain, kMysqlPoolAcquireTimeout, ""});
      }
      // The deadline is on the pool's clock, which need not be the real one: look at it again
      // at least every slice.
      me.ready.wait_for(lock, std::min<Clock::Duration>(deadline - now, kWaitSlice));
    }
  }
  return take(me);
}

Result<MysqlPooledConnection> MysqlPool::take(Waiter& served) {
  if (served.handed) {
    Idle idle = std::move(*served.handed);
    if (!options_.test_before_acquire || idle.conn->ping().ok()) {
      return MysqlPooledConnection(shared_from_this(), std::move(idle.conn), idle.created);
    }
    idle.conn.reset();  // failed its ping: a new connection takes its place
  }
  const Clock::Steady created = clock_.steady_now();
  auto conn = MysqlConnection::open(url_, connect_);
  if (!conn) {
    std::lock_guard lock(mu_);
    --open_;
    dispatch_locked();
    return std::move(conn).error();
  }
  return MysqlPooledConnection(shared_from_this(), std::move(conn).value(), created);
}

void MysqlPool::give_back(std::unique_ptr<MysqlConnection> conn, Clock::Steady created) {
  const auto now = clock_.steady_now();
  const bool keep = !conn->broken() && !conn->in_transaction() && now - created < options_.max_lifetime;
  if (!keep) conn.reset();  // closed outside the lock
  std::deque<Idle> closing;
  std::lock_guard lock(mu_);
  close_expired_locked(now, closing);
  if (keep) {
    idle_.push_back(Idle{std::move(conn), created, now});
  } else {
    --open_;
  }
  dispatch_locked();
}

size_t MysqlPool::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

size_t MysqlPool::idle_count() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

size_t MysqlPool::waiting_count() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

}  // namespace monitor
