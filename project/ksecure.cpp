#include "project/ksecure.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::project {
namespace {

// Rijndael field and round tables. Built once, before the first key is
// expanded; only read afterwards.
struct Tables {
  uint8_t sbox[256];
  uint8_t inv_sbox[256];
  uint8_t rcon[30];
  // Round tables for a state byte in row 0, packed little-endian (row 0 in
  // the low byte); rows 1, 2 and 3 use the same word rotated by 8, 16, 24.
  uint32_t forward[256];  // column (2, 1, 1, 3) * S[x]
  uint32_t inverse[256];  // column (E, 9, D, B) * Si[x]
};

Tables g_tables;
std::once_flag g_tables_once;

uint8_t XTime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

void BuildTables() {
  uint8_t alog[256];
  uint8_t log[256] = {};
  // Antilogarithms over generator 3: multiply by x + 1 each step.
  alog[0] = 1;
  for (int i = 1; i < 256; ++i) alog[i] = static_cast<uint8_t>(alog[i - 1] ^ XTime(alog[i - 1]));
  for (int i = 0; i < 255; ++i) log[alog[i]] = static_cast<uint8_t>(i);
  auto mul = [&](uint8_t a, uint8_t b) -> uint8_t {
    if (a == 0 || b == 0) return 0;
    return alog[(log[a] + log[b]) % 255];
  };

  Tables& t = g_tables;
  for (int x = 0; x < 256; ++x) {
    uint8_t inv = x == 0 ? 0 : alog[(255 - log[x]) % 255];
    uint8_t s = static_cast<uint8_t>(inv ^ std::rotl(inv, 1) ^ std::rotl(inv, 2) ^ std::rotl(inv, 3) ^
                                     std::rotl(inv, 4) ^ 0x63);
    t.sbox[x] = s;
    t.inv_sbox[s] = static_cast<uint8_t>(x);
  }
  t.rcon[0] = 1;
  for (int i = 1; i < 30; ++i) t.rcon[i] = XTime(t.rcon[i - 1]);
  auto pack = [](uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
    return uint32_t{r0} | (uint32_t{r1} << 8) | (uint32_t{r2} << 16) | (uint32_t{r3} << 24);
  };
  for (int x = 0; x < 256; ++x) {
    uint8_t s = t.sbox[x];
    t.forward[x] = pack(mul(2, s), s, s, mul(3, s));
    uint8_t si = t.inv_sbox[x];
    t.inverse[x] = pack(mul(0x0E, si), mul(0x09, si), mul(0x0D, si), mul(0x0B, si));
  }
}

void EnsureTables() { std::call_once(g_tables_once, BuildTables); }

constexpr int kNb = 8;
constexpr int kRounds = 14;

inline uint8_t Byte(uint32_t w, int n) { return static_cast<uint8_t>(w >> (8 * n)); }

// Overwrites the working state in a way the optimiser may not drop.
inline void Wipe(uint32_t* p, std::size_t words) {
  volatile uint32_t* v = p;
  for (std::size_t i = 0; i < words; ++i) v[i] = 0;
}

// Row r of output column c comes from input column c + shift[r] (ShiftRow for
// a 256-bit block shifts rows 1, 2 and 3 by 1, 3 and 4 columns).
constexpr int Col(int c, int shift) { return (c + shift) & (kNb - 1); }

}  // namespace

void Rijndael256::SetKey(const KsecureKey& key) {
  EnsureTables();
  const Tables& t = g_tables;
  constexpr int kWords = kNb * (kRounds + 1);
  uint32_t* w = forward_;
  for (int i = 0; i < 8; ++i) w[i] = LoadLe32(key.data() + 4 * i);
  auto sub_word = [&](uint32_t x) {
    return uint32_t{t.sbox[Byte(x, 0)]} | (uint32_t{t.sbox[Byte(x, 1)]} << 8) |
           (uint32_t{t.sbox[Byte(x, 2)]} << 16) | (uint32_t{t.sbox[Byte(x, 3)]} << 24);
  };
  for (int i = 8; i < kWords; ++i) {
    uint32_t temp = w[i - 1];
    if (i % 8 == 0) {
      // RotWord moves byte 1 to row 0: a right rotation of the packed word.
      temp = sub_word(std::rotr(temp, 8)) ^ t.rcon[i / 8 - 1];
    } else if (i % 8 == 4) {
      temp = sub_word(temp);
    }
    w[i] = w[i - 8] ^ temp;
  }
  // Equivalent inverse cipher: round keys in reverse round order, with
  // InvMixColumn on all but the first and the last. inverse[sbox[b]] is the
  // InvMixColumn column of b, so the round table does the multiplying.
  for (int r = 0; r <= kRounds; ++r) {
    const uint32_t* src = forward_ + (kRounds - r) * kNb;
    uint32_t* dst = inverse_ + r * kNb;
    for (int c = 0; c < kNb; ++c) {
      uint32_t k = src[c];
      if (r == 0 || r == kRounds) {
        dst[c] = k;
      } else {
        dst[c] = t.inverse[t.sbox[Byte(k, 0)]] ^ std::rotl(t.inverse[t.sbox[Byte(k, 1)]], 8) ^
                 std::rotl(t.inverse[t.sbox[Byte(k, 2)]], 16) ^ std::rotl(t.inverse[t.sbox[Byte(k, 3)]], 24);
      }
    }
  }
}

void Rijndael256::Encipher(uint8_t* block) const {
  const Tables& t = g_tables;
  const uint32_t* rk = forward_;
  uint32_t s[kNb], n[kNb];
  for (int c = 0; c < kNb; ++c) s[c] = LoadLe32(block + 4 * c) ^ rk[c];
  for (int r = 1; r < kRounds; ++r) {
    rk += kNb;
    for (int c = 0; c < kNb; ++c) {
      n[c] = t.forward[Byte(s[c], 0)] ^ std::rotl(t.forward[Byte(s[Col(c, 1)], 1)], 8) ^
             std::rotl(t.forward[Byte(s[Col(c, 3)], 2)], 16) ^ std::rotl(t.forward[Byte(s[Col(c, 4)], 3)], 24) ^
             rk[c];
    }
    std::memcpy(s, n, sizeof s);
  }
  rk += kNb;
  for (int c = 0; c < kNb; ++c) {
    uint32_t v = uint32_t{t.sbox[Byte(s[c], 0)]} | (uint32_t{t.sbox[Byte(s[Col(c, 1)], 1)]} << 8) |
                 (uint32_t{t.sbox[Byte(s[Col(c, 3)], 2)]} << 16) | (uint32_t{t.sbox[Byte(s[Col(c, 4)], 3)]} << 24);
    StoreLe32(block + 4 * c, v ^ rk[c]);
  }
  Wipe(s, kNb);
  Wipe(n, kNb);
}

void Rijndael256::Decipher(uint8_t* block) const {
  const Tables& t = g_tables;
  const uint32_t* rk = inverse_;
  uint32_t s[kNb], n[kNb];
  for (int c = 0; c < kNb; ++c) s[c] = LoadLe32(block + 4 * c) ^ rk[c];
  for (int r = 1; r < kRounds; ++r) {
    rk += kNb;
    for (int c = 0; c < kNb; ++c) {
      n[c] = t.inverse[Byte(s[c], 0)] ^ std::rotl(t.inverse[Byte(s[Col(c, -1)], 1)], 8) ^
             std::rotl(t.inverse[Byte(s[Col(c, -3)], 2)], 16) ^ std::rotl(t.inverse[Byte(s[Col(c, -4)], 3)], 24) ^
             rk[c];
    }
    std::memcpy(s, n, sizeof s);
  }
  rk += kNb;
  for (int c = 0; c < kNb; ++c) {
    uint32_t v = uint32_t{t.inv_sbox[Byte(s[c], 0)]} | (uint32_t{t.inv_sbox[Byte(s[Col(c, -1)], 1)]} << 8) |
                 (uint32_t{t.inv_sbox[Byte(s[Col(c, -3)], 2)]} << 16) |
                 (uint32_t{t.inv_sbox[Byte(s[Col(c, -4)], 3)]} << 24);
    StoreLe32(block + 4 * c, v ^ rk[c]);
  }
  Wipe(s, kNb);
  Wipe(n, kNb);
}

// ---- The library key and the library's cipher -----------------------------

namespace {

// The library key, 64 hexadecimal digits, kept in four pieces so that it
// never appears whole in the binary. Piece 1 is stored one code higher per
// character. Only the first 64 characters of the joined text are the key.
constexpr char kPiece1[] = "42B76F4G1F568983F27G964G";
constexpr char kPiece2[] = "4A717DF8E0C6DC7A36677599F67";
constexpr char kPiece3[] = "CC06E8675A69FC8E041F542E83D6C91A1029A724C8";
constexpr char kPiece4[] = "271FC2E18";

Rijndael256 g_cipher;
std::atomic<bool> g_keyed{false};
std::mutex g_init_mutex;

int HexValue(char ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

void Append(char* text, std::size_t capacity, std::string_view piece) {
  std::size_t at = std::strlen(text);
  for (char ch : piece) {
    if (ch == '\0' || at + 1 >= capacity) break;
    text[at++] = ch;
  }
  text[at] = '\0';
}

}  // namespace

int32_t AssembleKey(std::string_view piece1_shifted, std::string_view piece2, std::string_view piece3,
                    std::string_view piece4, KsecureKey& key) {
  char text[128] = {};
  Append(text, sizeof text, piece1_shifted);
  for (std::size_t i = 0; i < 64 && text[i] != '\0'; ++i) text[i] = static_cast<char>(text[i] - 1);
  Append(text, sizeof text, piece2);
  Append(text, sizeof text, piece3);
  Append(text, sizeof text, piece4);

  std::size_t length = 0;
  int32_t result = kOk;
  for (; length < 64 && text[length] != '\0'; ++length) {
    if (HexValue(text[length]) < 0) {
      result = kErrKeyNotHex;
      break;
    }
  }
  // Pairs of digits, high half first; a last unpaired digit is dropped.
  KsecureKey out{};
  for (std::size_t i = 0; result == kOk && i + 1 < length; i += 2) {
    out[i / 2] = static_cast<uint8_t>((HexValue(text[i]) << 4) | HexValue(text[i + 1]));
  }
  if (result == kOk) key = out;
  volatile char* wipe = text;
  for (std::size_t i = 0; i < sizeof text; ++i) wipe[i] = 0;
  out.fill(0);
  return result;
}

int32_t KsecureInit() {
  std::lock_guard lock(g_init_mutex);
  EnsureTables();
  if (g_keyed.load(std::memory_order_acquire)) return kOk;
  KsecureKey key{};
  int32_t rc = AssembleKey(kPiece1, kPiece2, kPiece3, kPiece4, key);
  if (rc != kOk) return rc;
  g_cipher.SetKey(key);
  key.fill(0);
  g_keyed.store(true, std::memory_order_release);
  return kOk;
}

bool KsecureReady() { return g_keyed.load(std::memory_order_acquire); }

namespace {
bool EnsureKeyed() { return KsecureReady() || KsecureInit() == kOk; }
}  // namespace

int32_t KsecureEncipher(uint8_t* block) {
  if (!block) return kErrBadArgumentLocal;
  if (!EnsureKeyed()) return kErrKeyNotHex;
  g_cipher.Encipher(block);
  return kOk;
}

int32_t KsecureDecipher(uint8_t* block) {
  if (!block) return kErrBadArgumentLocal;
  if (!EnsureKeyed()) return kErrKeyNotHex;
  g_cipher.Decipher(block);
  return kOk;
}

int32_t KsecureEncipherBlocks(std::span<uint8_t> data) {
  if (!EnsureKeyed()) return kErrKeyNotHex;
  for (std::size_t at = 0; at + kKsecureBlockSize <= data.size(); at += kKsecureBlockSize) {
    g_cipher.Encipher(data.data() + at);
  }
  return kOk;
}

int32_t KsecureDecipherBlocks(std::span<uint8_t> data) {
  if (!EnsureKeyed()) return kErrKeyNotHex;
  for (std::size_t at = 0; at + kKsecureBlockSize <= data.size(); at += kKsecureBlockSize) {
    g_cipher.Decipher(data.data() + at);
  }
  return kOk;
}

}  // namespace korvan::project
