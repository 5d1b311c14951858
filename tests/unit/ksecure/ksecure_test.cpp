/*
 * Tests the 32-byte block cipher used for library files, key assembly from four text pieces, and
 * the helpers StringHash, TwoMinusCode and Md5OfText. The Blocks forms encipher each whole 32-byte
 * block on its own, so equal blocks give equal output wherever they stand, and a trailing partial
 * block is left unchanged. Known-answer blocks pin both the key and the cipher under both
 * Rijndael256 round paths, and a multithreaded test checks that concurrent users get the same
 * result as one thread.
 */
#include "project/ksecure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/error_codes.h"
#include "project/codings.h"

using namespace korvan;
using namespace korvan::project;

namespace {

// A fixed seed makes the data, and so any failure, repeatable.
std::vector<uint8_t> RandomBytes(uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace

// Packages and compiled libraries made by earlier builds must stay readable:
// the library key and the cipher may never change silently.
TEST(Ksecure, LibraryKeyGivesTheRecordedBlocks) {
  // Each round path must give the same recorded blocks; the default path is restored at the end so
  // later tests are unaffected.
  ASSERT_EQ(KsecureInit(), kOk);
  for (bool tables_only : {false, true}) {
    SCOPED_TRACE(tables_only ? "round tables" : "default rounds");
    Rijndael256::UseTablesOnly(tables_only);
    EXPECT_TRUE(KsecureReady());
    std::array<uint8_t, 32> zeros{};
    ASSERT_EQ(KsecureEncipher(zeros.data()), kOk);
    EXPECT_EQ(zeros, (std::array<uint8_t, 32>{0x2F, 0x01, 0xCD, 0x27, 0xDC, 0x94, 0x39, 0xF4, 0x6E, 0xA9, 0x34,
                                              0xD6, 0x69, 0x56, 0xE3, 0xA2, 0xA1, 0x76, 0x14, 0xC1, 0x58, 0x09,
                                              0x73, 0xBE, 0xFE, 0x9B, 0x87, 0x7B, 0xBF, 0x63, 0x5F, 0x0F}));
    std::array<uint8_t, 32> counting;
    for (int i = 0; i < 32; ++i) counting[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(KsecureEncipher(counting.data()), kOk);
    EXPECT_EQ(counting, (std::array<uint8_t, 32>{0xDF, 0xF4, 0x7F, 0x10, 0x41, 0x41, 0x18, 0x8C, 0xCE, 0x95, 0xF2,
                                                 0x21, 0x97, 0x00, 0x25, 0xD0, 0x4E, 0x37, 0xC2, 0xF3, 0xA7, 0xF7,
                                                 0x58, 0x47, 0x0C, 0x4A, 0x98, 0xC6, 0xB8, 0x15, 0x2D, 0x4F}));
    // Deciphering the counting block must give back bytes 0 to 31.
    ASSERT_EQ(KsecureDecipher(counting.data()), kOk);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(counting[i], i);
  }
  Rijndael256::UseTablesOnly(false);
}

// The first use keys the cipher when start-up has not; threads that race to
// it, and threads that use it together afterwards, all see the same cipher.
TEST(Ksecure, ThreadsShareOneKeyedCipher) {
  // Four threads encipher their own copies block by block at once; each result must match a
  // single-threaded KsecureEncipherBlocks of the same data.
  const std::vector<uint8_t> plain = RandomBytes(9, 64 * 32);
  std::vector<std::vector<uint8_t>> results(4, plain);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&r] {
      for (std::size_t at = 0; at < r.size(); at += 32) KsecureEncipher(r.data() + at);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<uint8_t> reference = plain;
  ASSERT_EQ(KsecureEncipherBlocks(reference), kOk);
  for (const auto& r : results) EXPECT_EQ(r, reference);
}

TEST(Ksecure, DecipherRestoresEveryBlock) {
  std::vector<uint8_t> plain = RandomBytes(1, 64 * 32);
  std::vector<uint8_t> data = plain;
  ASSERT_EQ(KsecureEncipherBlocks(data), kOk);
  // Every one of the 64 blocks must change, not just some of them.
  for (std::size_t at = 0; at < data.size(); at += 32) {
    EXPECT_NE(0, std::memcmp(data.data() + at, plain.data() + at, 32)) << at;
  }
  ASSERT_EQ(KsecureDecipherBlocks(data), kOk);
  EXPECT_EQ(data, plain);
}

TEST(Ksecure, EqualBlocksEncipherEquallyWhereverTheyStand) {
  std::vector<uint8_t> block = RandomBytes(2, 32);
  std::vector<uint8_t> buffer = RandomBytes(3, 10 * 32);
  // The same block is placed at offsets 0, 96 and 288 among random blocks; each copy must encipher
  // exactly as the block does alone.
  for (std::size_t at : {0u, 3u * 32, 9u * 32}) std::copy(block.begin(), block.end(), buffer.begin() + at);
  ASSERT_EQ(KsecureEncipherBlocks(buffer), kOk);
  ASSERT_EQ(KsecureEncipher(block.data()), kOk);
  for (std::size_t at : {0u, 3u * 32, 9u * 32}) {
    EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin() + at)) << at;
  }
}

TEST(Ksecure, TrailingPartialBlockIsLeftAlone) {
  // 81 bytes are two full blocks and 17 spare: the first 64 change, and the last 17 stay as they
  // were.
  std::vector<uint8_t> plain = RandomBytes(4, 2 * 32 + 17);
  std::vector<uint8_t> data = plain;
  ASSERT_EQ(KsecureEncipherBlocks(data), kOk);
  EXPECT_TRUE(std::equal(plain.end() - 17, plain.end(), data.end() - 17));
  EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + 64, data.begin()));
  EXPECT_EQ(KsecureEncipher(nullptr), kErrBadArgumentLocal);
}

TEST(Ksecure, KeyAssembly) {
  struct Case {
    const char* name;
    const char* p1;  // stored one code higher
    const char* p2;
    const char* p3;
    const char* p4;
    int32_t result;
  };
  // 24 + 27 + 13 digits are the key; the rest of piece 3 and piece 4 are not.
  const Case cases[] = {
      {"all digits", "123456789:BCDEFG1234567:", "0123456789ABCDEF0123456789A",
       "BCDEF01234567XXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "XXXXXXXXX", kOk},
      {"lower case", "123456789:bcdefg1234567:", "0123456789abcdef0123456789a",
       "bcdef01234567xxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "zzzzzzzzz", kOk},
      {"piece 1 stored unshifted '0'", "023456789:BCDEFG1234567:", "0123456789ABCDEF0123456789A",
       "BCDEF01234567000000000000000000000000000000", "000000000", kErrKeyNotHex},
      {"piece 2 holds G", "123456789:BCDEFG1234567:", "0123456789ABCDEFG123456789A",
       "BCDEF01234567000000000000000000000000000000", "000000000", kErrKeyNotHex},
      {"64th digit is a blank", "123456789:BCDEFG1234567:", "0123456789ABCDEF0123456789A",
       "BCDEF0123456 000000000000000000000000000000", "000000000", kErrKeyNotHex},
  };
  // Piece 1 lowered by one code, then piece 2 and the first 13 characters of piece 3.
  const std::string digits = std::string("0123456789ABCDEF01234569") + "0123456789ABCDEF0123456789A" + "BCDEF01234567";
  // 24 + 27 + 13 = 64 hex digits, read in pairs, give the 32 key bytes.
  KsecureKey expected;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] = static_cast<uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  }
  for (const Case& c : cases) {
    KsecureKey key;
    // The 0xEE fill shows whether a failing call wrote to the key.
    key.fill(0xEE);
    EXPECT_EQ(AssembleKey(c.p1, c.p2, c.p3, c.p4, key), c.result) << c.name;
    if (c.result == kOk) {
      EXPECT_EQ(key, expected) << c.name;
    } else {
      EXPECT_EQ(key[0], 0xEE) << c.name << ": key written on failure";
    }
  }
  // A short text: a last unpaired digit is dropped, the rest stays zero.
  KsecureKey key;
  // "2" is lowered to "1", giving the digits "1BC"; the pair "1B" becomes byte 0, the unpaired "C"
  // is dropped, and the rest stays zero.
  ASSERT_EQ(AssembleKey("2", "B", "C", "", key), kOk);
  EXPECT_EQ(key[0], 0x1B);
  EXPECT_EQ(key[1], 0x00);
}

// The hash starts at 0 and for each byte takes hash × 5 plus the byte read as signed, wrapping at
// 32 bits. "abc": (97 × 5 + 98) × 5 + 99 = 3014; 0xFF counts as −1; 0x80, 0x01 gives −128 × 5 + 1
// = −639 = 0xFFFFFD81; each trailing zero only multiplies by 5.
TEST(StringHash, Values) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t hash;
  };
  const Case cases[] = {
      {{}, 0},
      {{'a', 'b', 'c'}, 3014},
      {{0xFF}, 0xFFFFFFFFu},
      {{0x80, 0x01}, 0xFFFFFD81u},
      {{'a', 'b', 0, 0}, ((97u * 5 + 98) * 5) * 5},
  };
  for (const Case& c : cases) EXPECT_EQ(StringHash(c.bytes), c.hash);
}

// Each byte becomes (2 − b) mod 256: 0 → 2, 3 → 0xFF, 0x80 → 0x82, while 1 and 0x81 map to
// themselves; applying it twice restores every byte.
TEST(TwoMinusCode, FixedPointsPairsAndInvolution) {
  const std::pair<uint8_t, uint8_t> pairs[] = {{0x00, 0x02}, {0x01, 0x01}, {0x03, 0xFF}, {0x80, 0x82}, {0x81, 0x81}};
  for (auto [in, out] : pairs) {
    uint8_t b = in;
    EXPECT_EQ(TwoMinusCode(&b, 1), 0);
    EXPECT_EQ(b, out);
    EXPECT_EQ(TwoMinusCode(&b, 1), 0);
    EXPECT_EQ(b, in);
  }
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> coded = all;
  TwoMinusCode(coded);
  TwoMinusCode(coded);
  EXPECT_EQ(coded, all);
}

TEST(Md5OfText, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto [text, hex] : suite) {
    Md5Digest d{};
    ASSERT_EQ(Md5OfText(text, d.data()), kOk);
    std::string got;
    char part[3];
    // Each digest byte becomes two lower-case hex digits, matching the expected strings.
    for (uint8_t b : d) {
      std::snprintf(part, sizeof part, "%02x", b);
      got += part;
    }
    EXPECT_EQ(got, hex) << '"' << text << '"';
  }
  // A null output pointer is refused rather than written to.
  EXPECT_EQ(Md5OfText("abc", nullptr), kErrBadArgumentLocal);
}
