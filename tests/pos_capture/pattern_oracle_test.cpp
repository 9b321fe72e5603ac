// Differential tests: the RE2-based element finders and the attribute reader against the
// original lazy patterns run by PCRE2 in Unicode mode, with \b, \w and \s spelled out as the
// Unicode properties they stand for (PCRE2 is only the oracle here; it backtracks).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>
#include <re2/re2.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "delivery_parser/attribute_list.h"
#include "order_records/captured_text.h"
#include "pos_capture/order_patterns.h"
#include "order_records/unicode_patterns.h"

namespace monitor {
namespace {

const std::string kWord = "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]";
const std::string kBoundary = "(?:(?<=" + kWord + ")(?!" + kWord + ")|(?<!" + kWord + ")(?=" + kWord + "))";
const std::string kSpace = "\\p{White_Space}";

class Oracle {
 public:
  explicit Oracle(const std::string& pattern) {
    int error;
    PCRE2_SIZE offset;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                              &error, &offset, nullptr));
    EXPECT_NE(code_, nullptr) << pattern;
  }

  // Every match, left to right without overlaps; each as its groups (group 0 first), an unset
  // group as a null view.
  std::vector<std::vector<std::string_view>> all(std::string_view text) const {
    std::vector<std::vector<std::string_view>> out;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), pcre2_match_data_free);
    size_t pos = 0;
    while (pos <= text.size()) {
      int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, 0, data.get(),
                           nullptr);
      if (rc < 0) break;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
      std::vector<std::string_view> groups;
      for (int g = 0; g < rc; ++g)
        groups.push_back(ov[2 * g] == PCRE2_UNSET ? std::string_view()
                                                  : text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
      out.push_back(groups);
      pos = ov[1] > pos ? ov[1] : pos + 1;
    }
    return out;
  }

 private:
  struct Free {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
  };
  std::unique_ptr<pcre2_code, Free> code_;
};

TEST(PatternOracle, UnicodeClassesMatchTheProperties) {
  const re2::RE2 word("^[" + std::string(kUnicodeWordClassBody) + "]$");
  const re2::RE2 space("^[" + std::string(kUnicodeSpaceClassBody) + "]$");
  const Oracle word_oracle("^" + kWord + "$"), space_oracle("^" + kSpace + "$");
  // Assigned in the oracle's Unicode version (newer assignments may differ between the libraries).
  const Oracle assigned("^\\P{Cn}$");
  size_t checked = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string ch;
    append_utf8(ch, cp);
    bool re2_space = re2::RE2::FullMatch(ch, space);
    ASSERT_EQ(re2_space, !space_oracle.all(ch).empty()) << std::hex << "U+" << static_cast<uint32_t>(cp);
    ASSERT_EQ(re2_space, is_unicode_whitespace(cp)) << std::hex << "U+" << static_cast<uint32_t>(cp);
    if (assigned.all(ch).empty()) continue;
    ASSERT_EQ(re2::RE2::FullMatch(ch, word), !word_oracle.all(ch).empty()) << std::hex << "U+" << static_cast<uint32_t>(cp);
    ++checked;
  }
  EXPECT_GT(checked, 100000u);
}

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> fragments = {
      "<order", "<ORDER", "</order>", "</Order>", "<summary", "<\u017fummary", "<SUMMARY", "<item", "<ITEM",
      "</item>", "</ITEM>", "<modifier", "<option", "<OPTION", ">", "/>", "/", " ", "\u00a0", "\u3000", "\u00e9",
      "\u0301", "\u00b2", "_", "a", "x=", "=", "\"", "'", "n=\"v\"", "N_a-m:e = 'w'", "<", "1", "K", "\n", ":",
      "-", ".", "\u24b6", "\u200d", "\u2028", "&amp;", "s", "\t"};
  std::uniform_int_distribution<size_t> count(0, 40), pick(0, fragments.size() - 1);
  std::string text;
  for (size_t n = count(rng); n > 0; --n) text += fragments[pick(rng)];
  return text;
}

TEST(PatternOracle, ElementFindersAgreeOnGeneratedText) {
  const Oracle order("(?is)<order" + kBoundary + ".*?</order>");
  const Oracle summary("(?is)<summary" + kBoundary + "(?P<attrs>[^>]*)/?>");
  // An item written as an empty element ("<item .../>") has no body.
  const Oracle item("(?is)<item" + kBoundary + "(?:(?P<empty>[^>]*/)>|(?P<attrs>[^>]*)>(?P<body>.*?)</item>)");
  const Oracle modifier("(?is)<modifier" + kBoundary + "(?P<attrs>[^>]*)/?>");
  const Oracle option("(?is)<option" + kBoundary + "(?P<attrs>[^>]*)/?>");
  std::mt19937 rng(20240611);
  for (int round = 0; round < 4000; ++round) {
    std::string text = random_text(rng);
    SCOPED_TRACE(text);
    std::vector<std::string_view> expected_docs;
    for (const auto& m : order.all(text)) expected_docs.push_back(m[0]);
    ASSERT_EQ(find_order_documents(text), expected_docs);

    auto summaries = summary.all(text);
    auto got_summary = find_summary_attrs(text);
    ASSERT_EQ(got_summary.has_value(), !summaries.empty());
    if (got_summary) {
      ASSERT_EQ(*got_summary, summaries[0][1]);
    }

    auto expected_items = item.all(text);
    auto got_items = find_items(text);
    ASSERT_EQ(got_items.size(), expected_items.size());
    for (size_t i = 0; i < got_items.size(); ++i) {
      const auto& groups = expected_items[i];
      const bool empty_element = groups.size() == 2;
      ASSERT_EQ(got_items[i].attrs, empty_element ? groups[1] : groups[2]);
      ASSERT_EQ(got_items[i].body, empty_element ? std::string_view() : groups[3]);
    }
    for (auto [oracle, finder] : {std::pair{&modifier, &find_modifier_attrs}, std::pair{&option, &find_option_attrs}}) {
      std::vector<std::string_view> expected;
      for (const auto& m : oracle->all(text)) expected.push_back(m[1]);
      ASSERT_EQ(finder(text), expected);
    }
  }
}

TEST(PatternOracle, AttributeReaderAgreesOnGeneratedText) {
  const Oracle attribute("([A-Za-z_][" + kWord.substr(1, kWord.size() - 2) + ":.-]*)" + kSpace + "*=" + kSpace +
                         "*(?:\"([^\"]*)\"|'([^']*)')");
  std::mt19937 rng(77);
  for (int round = 0; round < 4000; ++round) {
    std::string text = sanitize_captured_text(random_text(rng));
    SCOPED_TRACE(text);
    AttributeMap expected;
    for (const auto& m : attribute.all(text)) {
      std::string_view value = m.size() > 2 && m[2].data() != nullptr ? m[2] : m[3];
      expected.insert_or_assign(normalize_attribute_name(m[1]), decode_attribute_entities(value));
    }
    ASSERT_EQ(parse_attributes(text), expected);
  }
}

}  // namespace
}  // namespace monitor
