#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame/error_catalogue.h"

using namespace korvan::frame;

TEST(ErrorCatalogue, EdgeCases) {
  struct Case {
    int32_t code;
    const char* message;  // nullptr: no row
  };
  const Case cases[] = {
      {0, "No error"},
      {20005, "Connect too many."},
      {277, "Controller kpk file error."},  // never the later "File Compile error."
      {3205, "Controller not support."},    // never the later "Not supported."
      {3402, nullptr},
      {20009, nullptr},
      {-1, nullptr},
      {2084, "Sub can't used in \"goto\"."},
      {2152, "Stack over."},
      {20001, "Unknown error."},
  };
  for (const Case& c : cases) {
    const char* got = ErrorDescription(c.code);
    if (c.message) {
      ASSERT_NE(got, nullptr) << c.code;
      EXPECT_STREQ(got, c.message) << c.code;
    } else {
      EXPECT_EQ(got, nullptr) << c.code << ": " << got;
    }
  }
}

// Whatever rows come before or after: a code's description is its first row,
// and the only codes with two rows are 277 and 3205, in this order.
TEST(ErrorCatalogue, HoldsEveryRowAndFindsTheFirstOfACode) {
  auto rows = ErrorCatalogue();
  ASSERT_EQ(rows.size(), 147u);
  std::map<int32_t, std::vector<const char*>> by_code;
  for (const auto& row : rows) {
    EXPECT_LT(std::strlen(row.message), 256u) << row.code;
    by_code[row.code].push_back(row.message);
  }
  EXPECT_EQ(by_code.size(), 145u);
  std::map<int32_t, std::vector<std::string>> repeated;
  for (const auto& [code, messages] : by_code) {
    EXPECT_EQ(ErrorDescription(code), messages.front()) << code;
    if (messages.size() > 1) repeated[code].assign(messages.begin(), messages.end());
  }
  const std::map<int32_t, std::vector<std::string>> expected = {
      {277, {"Controller kpk file error.", "File Compile error."}},
      {3205, {"Controller not support.", "Not supported."}},
  };
  EXPECT_EQ(repeated, expected);
}
