#include "settings/mysql_url.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

TEST(DescribeMysqlTarget, ShowsHostPortAndDatabaseOnly) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"mysql://10.0.0.7/orders", "10.0.0.7:3306/orders"},
      {"mysql://10.0.0.7:3307/", "10.0.0.7:3307/(default)"},
      {"mysql://10.0.0.7", "10.0.0.7:3306/(default)"},
      {"mysql://user:p%40ss@db.local:3310/zarn_orders", "db.local:3310/zarn_orders"},
      {"mysql://root:secret@[::1]:3306/x", "[::1]:3306/x"},
      {"mysql://u@[fe80::1]/d?ssl-mode=DISABLED", "[fe80::1]:3306/d"},
      {"mysql://a:b@h/db?x=1", "h:3306/db"},
      {"", "invalid MySQL connection configuration"},
      {"not a url", "invalid MySQL connection configuration"},
      {"postgres://h/db", "invalid MySQL connection configuration"},
      {"mysql://", "invalid MySQL connection configuration"},
      {"mysql://h:99999/db", "invalid MySQL connection configuration"},
      {"mysql://h:/db", "invalid MySQL connection configuration"},
      {"mysql://[::1/db", "invalid MySQL connection configuration"},
      {"mysql://user:pw@/db", "invalid MySQL connection configuration"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_mysql_target(c.url), c.shown) << c.url;
}

TEST(ParseMysqlUrl, DecodesCredentialsAndOptions) {
  auto u = parse_mysql_url("mysql://app%20user:p%40ss%3Aw%2Frd%25@10.0.0.7:3306/delivery_monitor?connect_timeout=5&ssl");
  ASSERT_TRUE(u.ok()) << u.error().chain();
  EXPECT_EQ(u->user, "app user");
  EXPECT_EQ(u->password, "p@ss:w/rd%");
  EXPECT_EQ(u->host, "10.0.0.7");
  EXPECT_EQ(u->port, 3306);
  EXPECT_EQ(u->database, "delivery_monitor");
  ASSERT_EQ(u->options.size(), 2u);
  EXPECT_EQ(u->options[0], (std::pair<std::string, std::string>{"connect_timeout", "5"}));
  EXPECT_EQ(u->options[1].first, "ssl");
}

TEST(ParseMysqlUrl, ErrorsNeverRepeatTheUrl) {
  const std::string secret = "Sup3rS3cret";
  for (std::string url : {"mysql://u:" + secret + "@h:notaport/db", "mysql://u:" + secret + "@/db",
                          "http://u:" + secret + "@h/db", "mysql://u:" + secret + "@h/d/b"}) {
    auto r = parse_mysql_url(url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().chain().find(secret), std::string::npos) << r.error().chain();
    EXPECT_EQ(r.error().chain().find("u:"), std::string::npos) << r.error().chain();
  }
}

}  // namespace
}  // namespace monitor
