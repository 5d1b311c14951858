// Every block enciphered by both implementations must agree, in both
// directions, for the library key and for random keys.
#include <gtest/gtest.h>
#include <mcrypt.h>

#include <cstring>
#include <random>
#include <vector>

#include "project/ksecure.h"

using namespace korvan::project;

namespace {

// Opens libmcrypt's Rijndael with 256-bit blocks in ECB mode and keys it once with the given key.
// ok() is true only when opening, the 32-byte block check and keying all succeed.
class Mcrypt {
 public:
  explicit Mcrypt(const KsecureKey& key) {
    td_ = mcrypt_module_open(const_cast<char*>("rijndael-256"), nullptr, const_cast<char*>("ecb"), nullptr);
    if (td_ == MCRYPT_FAILED) return;
    ok_ = mcrypt_enc_get_block_size(td_) == 32 &&
          mcrypt_generic_init(td_, const_cast<uint8_t*>(key.data()), static_cast<int>(key.size()), nullptr) >= 0;
  }
  // Deinit runs only after a successful init, and close runs whenever the module was opened.
  ~Mcrypt() {
    if (td_ != MCRYPT_FAILED) {
      if (ok_) mcrypt_generic_deinit(td_);
      mcrypt_module_close(td_);
    }
  }
  bool ok() const { return ok_; }
  // In ECB mode one call ciphers the whole buffer block by block, so its length must be a whole
  // number of blocks.
  void Encipher(std::vector<uint8_t>& buf) { ASSERT_EQ(mcrypt_generic(td_, buf.data(), static_cast<int>(buf.size())), 0); }
  void Decipher(std::vector<uint8_t>& buf) {
    ASSERT_EQ(mdecrypt_generic(td_, buf.data(), static_cast<int>(buf.size())), 0);
  }

 private:
  MCRYPT td_ = MCRYPT_FAILED;
  bool ok_ = false;
};

// Each byte is the low 8 bits of one draw, so the same seed gives the same bytes.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, std::size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Both ways of doing the rounds: the processor's AES instructions (where it
// has them) and the round tables.
class McryptInterop : public ::testing::TestWithParam<bool> {
 protected:
  // A true parameter forces the round tables. TearDown turns that off again so later suites get
  // the default path.
  void SetUp() override { Rijndael256::UseTablesOnly(GetParam()); }
  void TearDown() override { Rijndael256::UseTablesOnly(false); }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Rounds, McryptInterop, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Tables" : "Default"; });

TEST_P(McryptInterop, RandomKeysAndBlocksAgreeBothWays) {
  // A fixed seed makes each run repeat the same eight keys and blocks.
  std::mt19937 rng(20240305);
  for (int round = 0; round < 8; ++round) {
    KsecureKey key;
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    Rijndael256 ours;
    ours.SetKey(key);
    Mcrypt theirs(key);
    ASSERT_TRUE(theirs.ok());

    std::vector<uint8_t> plain = RandomBytes(rng, 50 * kKsecureBlockSize);
    std::vector<uint8_t> mine = plain, peer = plain;
    // Ours enciphers one block at a time in place, while the library does the whole buffer in one
    // call.
    for (std::size_t at = 0; at < mine.size(); at += kKsecureBlockSize) ours.Encipher(mine.data() + at);
    theirs.Encipher(peer);
    // This rules out both sides leaving the data unchanged, which would make the equality check
    // below pass trivially.
    ASSERT_NE(mine, plain);
    ASSERT_EQ(mine, peer) << "key round " << round;

    // Decipher the peer's ciphertext with ours and ours with the peer.
    for (std::size_t at = 0; at < peer.size(); at += kKsecureBlockSize) ours.Decipher(peer.data() + at);
    // Each side deciphers the other's ciphertext, so agreement holds in both directions.
    theirs.Decipher(mine);
    EXPECT_EQ(peer, plain);
    EXPECT_EQ(mine, plain);
  }
}

TEST_P(McryptInterop, LibraryKeyAgreesWithTheAssembledKey) {
  ASSERT_EQ(KsecureInit(), 0);
  KsecureKey key;
  // The stored pieces of the library key, as the library holds them.
  ASSERT_EQ(AssembleKey("42B76F4G1F568983F27G964G", "4A717DF8E0C6DC7A36677599F67",
                        "CC06E8675A69FC8E041F542E83D6C91A1029A724C8", "271FC2E18", key),
            0);
  Mcrypt theirs(key);
  ASSERT_TRUE(theirs.ok());
  std::mt19937 rng(7);
  std::vector<uint8_t> plain = RandomBytes(rng, 300 * kKsecureBlockSize);
  std::vector<uint8_t> mine = plain, peer = plain;
  // KsecureEncipherBlocks uses the library's own key, so matching the peer keyed with the
  // assembled key shows the two keys agree.
  ASSERT_EQ(KsecureEncipherBlocks(mine), 0);
  theirs.Encipher(peer);
  ASSERT_EQ(mine, peer);
  ASSERT_EQ(KsecureDecipherBlocks(mine), 0);
  EXPECT_EQ(mine, plain);
}
