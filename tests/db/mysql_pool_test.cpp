#include "db/mysql_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/mysql_error.h"
#include "db/mysql_transaction.h"
#include "support/clock/fake_clock.h"
#include "support/mysql/test_database.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::MysqlDatabaseTest;
using testing::TestSchema;

class MysqlPoolTest : public MysqlDatabaseTest {
 protected:
  TestSchema schema() const override { return TestSchema::none; }

  std::shared_ptr<MysqlPool> make_pool(MysqlPoolOptions options = {}) {
    auto pool = MysqlPool::create(db().url(), options, clock_);
    EXPECT_TRUE(pool.ok()) << pool.error().chain();
    return pool.ok() ? *pool : nullptr;
  }
  static uint64_t session_id(MysqlPooledConnection& c) {
    auto r = c->query("SELECT CONNECTION_ID()");
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r->rows[0][0].as_uint64() : 0;
  }
  void kill(uint64_t id) {
    auto r = conn().execute("KILL " + std::to_string(id));
    ASSERT_TRUE(r.ok()) << r.error().chain();
  }

  FakeClock clock_;
};

TEST_F(MysqlPoolTest, OpensLazilyAndReusesAReturnedConnection) {
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->open_count(), 0u);
  uint64_t first = 0;
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok()) << c.error().chain();
    first = session_id(*c);
    EXPECT_EQ(pool->open_count(), 1u);
  }
  EXPECT_EQ(pool->idle_count(), 1u);
  auto again = pool->acquire();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(session_id(*again), first);
  EXPECT_EQ(pool->open_count(), 1u);
}

TEST_F(MysqlPoolTest, KilledIdleConnectionIsReplacedOnAcquire) {
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  uint64_t first = 0;
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok());
    first = session_id(*c);
  }
  kill(first);
  auto c = pool->acquire();
  ASSERT_TRUE(c.ok()) << c.error().chain();
  const uint64_t second = session_id(*c);
  EXPECT_NE(second, first);
  EXPECT_NE(second, 0u);
  EXPECT_EQ(pool->open_count(), 1u);
}

TEST_F(MysqlPoolTest, ConnectionKilledWhileLentFailsAsConnectionClassAndIsDiscarded) {
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok());
    kill(session_id(*c));
    auto r = (*c)->query("SELECT 1");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_mysql_connection_failure(r.error())) << r.error().chain();
    EXPECT_TRUE((*c)->broken());
  }
  EXPECT_EQ(pool->open_count(), 0u);
  auto c = pool->acquire();
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE((*c)->query("SELECT 1").ok());
}

TEST_F(MysqlPoolTest, ConnectionHandedBackInsideATransactionIsClosed) {
  ASSERT_TRUE(conn().execute("CREATE TABLE t (id INT PRIMARY KEY) ENGINE=InnoDB").ok());
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE((*c)->begin().ok());
    ASSERT_TRUE((*c)->execute("INSERT INTO t VALUES (1)").ok());
  }
  EXPECT_EQ(pool->open_count(), 0u);
  EXPECT_TRUE(conn().query("SELECT id FROM t")->empty());  // closing rolled it back
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok());
    EXPECT_FALSE((*c)->in_transaction());
    auto tx = MysqlTransaction::begin(**c);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->execute("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(pool->idle_count(), 1u);
}

TEST_F(MysqlPoolTest, AcquireTimesOutWhenEveryConnectionIsLent) {
  MysqlPoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = 0ms;
  auto pool = make_pool(options);
  ASSERT_TRUE(pool);
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());
  auto second = pool->acquire();
  ASSERT_FALSE(second.ok());
  ASSERT_TRUE(second.error().code().has_value());
  EXPECT_EQ(second.error().code()->domain, kMysqlPoolDomain);
  EXPECT_EQ(second.error().code()->number, kMysqlPoolAcquireTimeout);
  EXPECT_TRUE(is_mysql_connection_failure(second.error()));
  held->release();
  EXPECT_TRUE(pool->acquire().ok());
}

// Polls (never longer than 30 s) until the condition holds.
template <class F>
bool eventually(F condition) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST_F(MysqlPoolTest, WaitersAreServedFirstComeFirstServed) {
  MysqlPoolOptions options;
  options.max_connections = 1;
  auto pool = make_pool(options);
  ASSERT_TRUE(pool);
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());

  std::mutex mu;
  std::vector<std::string> order;
  auto borrower = [&](std::string name) {
    return std::thread([&, name] {
      auto c = pool->acquire();
      std::lock_guard lock(mu);
      order.push_back(c.ok() ? name : name + " failed");
    });
  };
  std::thread first = borrower("first");
  ASSERT_TRUE(eventually([&] { return pool->waiting_count() == 1; }));
  std::thread second = borrower("second");
  ASSERT_TRUE(eventually([&] { return pool->waiting_count() == 2; }));

  // Handing the connection back and asking again at once does not jump the queue.
  held->release();
  auto again = pool->acquire();
  {
    std::lock_guard lock(mu);
    order.push_back(again.ok() ? "releaser" : "releaser failed");
  }
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "releaser"}));
  EXPECT_EQ(pool->open_count(), 1u);
}

TEST_F(MysqlPoolTest, AcquireDeadlineIsOnThePoolsClock) {
  MysqlPoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = std::chrono::hours(1);
  auto pool = make_pool(options);
  ASSERT_TRUE(pool);
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());
  std::promise<Result<MysqlPooledConnection>> outcome;
  std::thread waiter([&] { outcome.set_value(pool->acquire()); });
  ASSERT_TRUE(eventually([&] { return pool->waiting_count() == 1; }));
  clock_.advance(std::chrono::hours(1));
  auto result = outcome.get_future().get();
  waiter.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code()->number, kMysqlPoolAcquireTimeout);
  EXPECT_EQ(pool->waiting_count(), 0u);
  held->release();
  EXPECT_TRUE(pool->acquire().ok()) << "the timed-out caller left the queue";
}

TEST_F(MysqlPoolTest, IdleAndLifetimeLimitsCloseConnections) {
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  uint64_t first = 0;
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok());
    first = session_id(*c);
  }
  clock_.advance(599s);
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(session_id(*c), first);  // idle 599 s: kept
  }
  clock_.advance(600s);
  uint64_t second = 0;
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok());
    second = session_id(*c);
    EXPECT_NE(second, first);  // idle 600 s: closed and replaced
    EXPECT_EQ(pool->open_count(), 1u);
    clock_.advance(1800s);  // lifetime ends while lent
  }
  EXPECT_EQ(pool->open_count(), 0u);
}

TEST_F(MysqlPoolTest, ThreadsShareThePoolWithinItsLimit) {
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  std::atomic<int> failures{0}, in_use{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto c = pool->acquire();
        if (!c.ok()) {
          ++failures;
          continue;
        }
        int now = ++in_use;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        auto r = (*c)->query("SELECT ? + ?", {t, i});
        if (!r.ok() || *r->rows[0][0].as_int64() != t + i) ++failures;
        --in_use;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(most.load(), 5);
  EXPECT_LE(pool->open_count(), 5u);
}

TEST_F(MysqlPoolTest, ConnectOnCreateReportsAnUnreachableServer) {
  MysqlPoolOptions options;
  options.connect_on_create = true;
  auto pool = make_pool(options);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->open_count(), 1u);

  auto url = parse_mysql_url(db().url());
  ASSERT_TRUE(url.ok());
  url->port = 1;
  auto unreachable = MysqlPool::create(*url, options, clock_);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(is_mysql_connection_failure(unreachable.error()));
  EXPECT_EQ(unreachable.error().chain().find(url->password), std::string::npos);

  auto bad = MysqlPool::create("mysql://u:pw@h:0/db");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code()->number, kMysqlPoolBadConfig);
  EXPECT_FALSE(is_mysql_connection_failure(bad.error()));
}

}  // namespace
}  // namespace monitor
