#include "db/named_sql.h"

#include <gtest/gtest.h>

#include "db/mysql_error.h"

namespace monitor {
namespace {

struct TranslateCase {
  const char* sql;
  const char* text;
  std::vector<std::string> names;
};

TEST(NamedSql, TranslatesNamesOutsideQuotesAndComments) {
  const TranslateCase cases[] = {
      {"SELECT 1", "SELECT 1", {}},
      {"INSERT INTO t (a, b) VALUES (:a, :b_2)", "INSERT INTO t (a, b) VALUES (?, ?)", {"a", "b_2"}},
      {"WHERE a = :x OR b = :x", "WHERE a = ? OR b = ?", {"x", "x"}},
      {"VALUES(:a,:b)", "VALUES(?,?)", {"a", "b"}},
      {"SELECT ':no' , :yes", "SELECT ':no' , ?", {"yes"}},
      {"SELECT \":no\", `:no`, :yes", "SELECT \":no\", `:no`, ?", {"yes"}},
      {"SELECT 'it''s :no', :yes", "SELECT 'it''s :no', ?", {"yes"}},
      {"SELECT 'a\\' :no', :yes", "SELECT 'a\\' :no', ?", {"yes"}},
      {"SELECT `a``:no`, :yes", "SELECT `a``:no`, ?", {"yes"}},
      {"SELECT 1 -- :no\n, :yes", "SELECT 1 -- :no\n, ?", {"yes"}},
      {"SELECT 1 # :no\n, :yes", "SELECT 1 # :no\n, ?", {"yes"}},
      {"SELECT 1 /* :no */ + :yes", "SELECT 1 /* :no */ + ?", {"yes"}},
      {"SELECT 2--:x", "SELECT 2--?", {"x"}},  // "--" without a blank is two minus signs
      {"SET @v := :v", "SET @v := ?", {"v"}},
      {"SELECT a::b, :c", "SELECT a::b, ?", {"c"}},
      {"SELECT '12:30', :t1", "SELECT '12:30', ?", {"t1"}},
      {"SELECT :1, : a", "SELECT :1, : a", {}},  // a name starts with a letter or "_"
      {"UPDATE t SET x=:_p WHERE id=:id;", "UPDATE t SET x=? WHERE id=?;", {"_p", "id"}},
  };
  for (const auto& c : cases) {
    auto r = translate_named_sql(c.sql);
    ASSERT_TRUE(r.ok()) << c.sql << ": " << r.error().chain();
    EXPECT_EQ(r->text, c.text) << c.sql;
    EXPECT_EQ(r->names, c.names) << c.sql;
  }
}

TEST(NamedSql, RejectsBrokenTexts) {
  for (const char* sql : {"SELECT 'open", "SELECT \"open", "SELECT `open", "SELECT /* open", "SELECT ?, :a"}) {
    auto r = translate_named_sql(sql);
    EXPECT_FALSE(r.ok()) << sql;
  }
}

TEST(NamedSql, BindsEveryNameExactlyAndRejectsUnboundOrExtraNames) {
  auto sql = translate_named_sql("SELECT :a, :b, :a");
  ASSERT_TRUE(sql.ok());
  auto bound = bind_named(*sql, NamedParams{{"b", 2}, {"a", "x"}});
  ASSERT_TRUE(bound.ok()) << bound.error().chain();
  EXPECT_EQ(*bound, (SqlParams{"x", 2, "x"}));

  auto missing = bind_named(*sql, NamedParams{{"a", 1}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().display().find(":b"), std::string::npos);
  auto extra = bind_named(*sql, NamedParams{{"a", 1}, {"b", 2}, {"c", 3}});
  ASSERT_FALSE(extra.ok());
  EXPECT_NE(extra.error().display().find(":c"), std::string::npos);
  EXPECT_FALSE(is_mysql_connection_failure(extra.error()));
}

}  // namespace
}  // namespace monitor
