// The frame's exported functions through the public header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korvan.h"

// The hash starts at 0 whatever the variable held, then takes h = h * 5 + byte for each given
// byte, zeros included: abc gives (97 * 5 + 98) * 5 + 99 = 3014. A refused call leaves the
// variable as it was, here 77.
TEST(FrameApi, StringHashOverTheGivenBytes) {
  uint32_t hash = 1;
  EXPECT_EQ(KVN_CalStringHash("ab\0\0", 4, &hash), 0);
  EXPECT_EQ(hash, ((97u * 5 + 98) * 5) * 5);
  EXPECT_EQ(KVN_CalStringHash("abc", 3, &hash), 0);
  EXPECT_EQ(hash, 3014u);
  EXPECT_EQ(KVN_CalStringHash(nullptr, 0, &hash), 0);
  EXPECT_EQ(hash, 0u);
  hash = 77;
  EXPECT_EQ(KVN_CalStringHash("abc", -1, &hash), 20002);
  EXPECT_EQ(KVN_CalStringHash(nullptr, 3, &hash), 20002);
  EXPECT_EQ(KVN_CalStringHash("abc", 3, nullptr), 20002);
  EXPECT_EQ(hash, 77u);
}

TEST(FrameApi, PanelFileCodingIsItsOwnInverse) {
  uint8_t data[] = {0x00, 0x01, 0x03, 0x80, 0x81, 0xFF};
  const uint8_t coded[] = {0x02, 0x01, 0xFF, 0x82, 0x81, 0x03};
  // Encoding and then decoding restores the bytes; a null buffer is refused when the length is
  // non-zero and accepted when it is zero.
  EXPECT_EQ(KVN_HmiFileEncode(data, sizeof data), 0);
  EXPECT_EQ(0, std::memcmp(data, coded, sizeof data));
  EXPECT_EQ(KVN_HmiFileDecode(data, sizeof data), 0);
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[5], 0xFF);
  // A negative length is refused before any byte is touched.
  EXPECT_EQ(KVN_HmiFileEncode(data, -1), 20002);
  EXPECT_EQ(KVN_HmiFileDecode(data, INT32_MIN), 20002);
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(KVN_HmiFileEncode(nullptr, 4), 20002);
  EXPECT_EQ(KVN_HmiFileEncode(nullptr, 0), 0);
}

TEST(FrameApi, DescriptionsAndVersion) {
  EXPECT_STREQ(KVN_GetErrcodeDescription(0), "No error");
  EXPECT_STREQ(KVN_GetErrcodeDescription(277), "Controller kpk file error.");
  // A code outside the catalogue yields a null pointer rather than text.
  EXPECT_EQ(KVN_GetErrcodeDescription(3402), nullptr);
  char text[24];
  EXPECT_EQ(KVN_GetDllVersion(text), 0);
  EXPECT_STREQ(text, KORVAN_EXPECTED_VERSION);
  EXPECT_EQ(KVN_GetDllVersion(nullptr), 20002);
  KVN_WriteLog("no log is open: %d\n", 1);  // must do nothing
}
