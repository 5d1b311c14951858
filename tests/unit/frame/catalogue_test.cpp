#include <gtest/gtest.h>

#include <cstring>
#include <set>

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

TEST(ErrorCatalogue, HoldsEveryRowInOrderAndFindsTheFirst) {
  auto rows = ErrorCatalogue();
  ASSERT_EQ(rows.size(), 147u);
  EXPECT_EQ(rows[0].code, 0);
  EXPECT_EQ(rows[20].code, 277);
  EXPECT_STREQ(rows[20].message, "File Compile error.");
  EXPECT_EQ(rows[36].code, 3205);
  EXPECT_STREQ(rows[36].message, "Not supported.");
  EXPECT_EQ(rows[93].code, 2084);
  EXPECT_EQ(rows[146].code, 2152);
  std::set<int32_t> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_LT(std::strlen(rows[i].message), 256u) << "row " << i + 1;
    if (seen.insert(rows[i].code).second) {
      EXPECT_EQ(ErrorDescription(rows[i].code), rows[i].message) << "row " << i + 1;
    } else {
      EXPECT_NE(ErrorDescription(rows[i].code), rows[i].message) << "row " << i + 1;
    }
  }
  EXPECT_EQ(seen.size(), 145u);  // 277 and 3205 occur twice
}
