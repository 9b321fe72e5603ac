// A pool of MySQL connections shared by threads. Connections are opened lazily, at most
// `max_connections` at once; one is handed to one caller at a time and comes back when its
// MysqlPooledConnection is dropped. A connection that is broken, or handed back inside a
// transaction, is closed instead of kept. Idle connections are closed after `idle_timeout`, every
// connection after `max_lifetime`, and an idle connection is pinged before it is handed out again
// (a failed ping replaces it with a new one).
//
// Callers that must wait are served first come, first served: a connection that comes back, or
// room for a new one, goes to the caller that has waited longest, never to a later caller that
// happens to ask first. Every time limit (acquire_timeout, idle_timeout, max_lifetime) is measured
// on the pool's Clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "db/mysql_connection.h"
#include "settings/mysql_url.h"

namespace monitor {

struct MysqlPoolOptions {
  size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  bool test_before_acquire = true;
  // Open and ping one connection while the pool is created, so that an unreachable server or a
  // refused login fails the creation (within acquire_timeout's share of the connect time-out).
  bool connect_on_create = false;
};

class MysqlPool;

// A connection borrowed from a pool; goes back when dropped (or closed when unusable).
class MysqlPooledConnection {
 public:
  MysqlPooledConnection() = default;
  MysqlPooledConnection(MysqlPooledConnection&& other) noexcept = default;
  MysqlPooledConnection& operator=(MysqlPooledConnection&& other) noexcept;
  ~MysqlPooledConnection();

  MysqlConnection& operator*() { return *conn_; }
  MysqlConnection* operator->() { return conn_.get(); }
  MysqlConnection* get() { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }
  // Gives the connection back now.
  void release();

 private:
  friend class MysqlPool;
  MysqlPooledConnection(std::shared_ptr<MysqlPool> pool, std::unique_ptr<MysqlConnection> conn,
                        Clock::Steady created);
  std::shared_ptr<MysqlPool> pool_;
  std::unique_ptr<MysqlConnection> conn_;
  Clock::Steady created_{};
};

class MysqlPool : public std::enable_shared_from_this<MysqlPool> {
 public:
  // Builds a pool for a URL (mysql_url.h; its query may also set connect_timeout, read_timeout,
  // write_timeout, ssl-mode, ssl-ca). Errors never repeat the URL. With connect_on_create the
  // first connection is opened here and its error returned.
  static Result<std::shared_ptr<MysqlPool>> create(std::string_view url, const MysqlPoolOptions& options = {},
                                                   Clock& clock = system_clock());
  static Result<std::shared_ptr<MysqlPool>> create(const MysqlUrl& url, const MysqlPoolOptions& options = {},
                                                   Clock& clock = system_clock());

  // A connection: an idle one (pinged first when test_before_acquire), or a new one while fewer
  // than max_connections are open, or else waits up to acquire_timeout for one to come back.
  // A time-out gives the domain "mysql-pool" error kMysqlPoolAcquireTimeout with the text
  // "timed out waiting for a MySQL connection from the pool".
  Result<MysqlPooledConnection> acquire();

  // Connections open now (idle and lent), idle now, and callers waiting now.
  size_t open_count() const;
  size_t idle_count() const;
  size_t waiting_count() const;
  const MysqlPoolOptions& options() const { return options_; }

  MysqlPool(const MysqlPool&) = delete;
  MysqlPool& operator=(const MysqlPool&) = delete;
  ~MysqlPool();

 private:
  MysqlPool(MysqlUrl url, MysqlConnectOptions connect, MysqlPoolOptions options, Clock& clock);
  friend class MysqlPooledConnection;
  struct Idle {
    std::unique_ptr<MysqlConnection> conn;
    Clock::Steady created;
    Clock::Steady idle_since;
  };
  // One waiting caller. dispatch_locked hands it an idle connection or room to open one.
  struct Waiter {
    std::condition_variable ready;
    std::optional<Idle> handed;
    bool may_open = false;  // a place in open_ is held for it
    bool served() const { return handed.has_value() || may_open; }
  };
  // Serves the waiters, longest waiting first, while an idle connection or room remains.
  void dispatch_locked();
  void give_back(std::unique_ptr<MysqlConnection> conn, Clock::Steady created);
  void close_expired_locked(Clock::Steady now, std::deque<Idle>& closing);
  // Turns what a waiter was given into a connection: pings a handed one (a failed ping opens a
  // new one in its place), or opens one in the place held for it.
  Result<MysqlPooledConnection> take(Waiter& served);

  MysqlUrl url_;
  MysqlConnectOptions connect_;
  MysqlPoolOptions options_;
  Clock& clock_;
  mutable std::mutex mu_;
  std::deque<Idle> idle_;       // most recently returned at the back
  std::deque<Waiter*> waiters_;  // longest waiting at the front
  size_t open_ = 0;             // idle + lent + being opened
};

}  // namespace monitor
