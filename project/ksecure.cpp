#include "project/ksecure.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#define KSECURE_HAVE_AESNI 1
#endif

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

namespace {

// One full round for output column c: row r of the column comes from input
// column c + shift[r] (ShiftRow for a 256-bit block moves rows 1, 2 and 3 by
// 1, 3 and 4 columns; the inverse by -1, -3 and -4). Rows 1 to 3 use the row-0
// table rotated.
template <int kS1, int kS2, int kS3>
inline uint32_t RoundColumn(const uint32_t* table, const uint32_t* in, int c, uint32_t key) {
  return table[Byte(in[c], 0)] ^ std::rotl(table[Byte(in[Col(c, kS1)], 1)], 8) ^
         std::rotl(table[Byte(in[Col(c, kS2)], 2)], 16) ^ std::rotl(table[Byte(in[Col(c, kS3)], 3)], 24) ^ key;
}

template <int kS1, int kS2, int kS3>
inline uint32_t LastColumn(const uint8_t* box, const uint32_t* in, int c, uint32_t key) {
  return (uint32_t{box[Byte(in[c], 0)]} | (uint32_t{box[Byte(in[Col(c, kS1)], 1)]} << 8) |
          (uint32_t{box[Byte(in[Col(c, kS2)], 2)]} << 16) | (uint32_t{box[Byte(in[Col(c, kS3)], 3)]} << 24)) ^
         key;
}

// Initial key addition, 13 full rounds, a last round without MixColumn, for
// every block in turn. The two state arrays take turns so nothing is copied.
template <int kS1, int kS2, int kS3>
void RunBlocks(const uint32_t* table, const uint8_t* box, const uint32_t* keys, uint8_t* data, std::size_t blocks) {
  uint32_t a[kNb], b[kNb];
  for (std::size_t i = 0; i < blocks; ++i, data += kKsecureBlockSize) {
    const uint32_t* rk = keys;
    for (int c = 0; c < kNb; ++c) a[c] = LoadLe32(data + 4 * c) ^ rk[c];
    for (int r = 0; r < (kRounds - 2) / 2; ++r) {
      rk += kNb;
      for (int c = 0; c < kNb; ++c) b[c] = RoundColumn<kS1, kS2, kS3>(table, a, c, rk[c]);
      rk += kNb;
      for (int c = 0; c < kNb; ++c) a[c] = RoundColumn<kS1, kS2, kS3>(table, b, c, rk[c]);
    }
    rk += kNb;
    for (int c = 0; c < kNb; ++c) b[c] = RoundColumn<kS1, kS2, kS3>(table, a, c, rk[c]);
    rk += kNb;
    for (int c = 0; c < kNb; ++c) StoreLe32(data + 4 * c, LastColumn<kS1, kS2, kS3>(box, b, c, rk[c]));
  }
  Wipe(a, kNb);
  Wipe(b, kNb);
}

}  // namespace

#if KSECURE_HAVE_AESNI
// The same cipher on the processor's AES round instructions, for speed. An AES
// round works on 128 bits with AES's own row shifts; a 256-bit block is two
// halves of four columns each. Before each round, one blend gathers for each
// half the bytes its columns take after the 256-bit ShiftRow (rows 1 to 3 of
// the other half reach over), and one byte shuffle places them where the AES
// row shift then moves them home. SubBytes, MixColumn and the key addition are
// per byte or per column, so the instruction does the rest unchanged.
namespace {

// blend: high bit set where the byte comes from the other half; then byte i
// takes byte shuffle[i].
__attribute__((target("aes,sse4.1"))) inline void Gather(__m128i& a, __m128i& b, const __m128i blend,
                                                           const __m128i shuffle) {
  __m128i ma = _mm_blendv_epi8(a, b, blend);
  __m128i mb = _mm_blendv_epi8(b, a, blend);
  a = _mm_shuffle_epi8(ma, shuffle);
  b = _mm_shuffle_epi8(mb, shuffle);
}

// Four round-key words as they lie in memory: the packed little-endian words
// are the key bytes in order on this processor.
inline __m128i Key(const uint32_t* keys, int word) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + word));
}

// Encipher: output column c row r takes column c + (0, 1, 3, 4)[r].
__attribute__((target("aes,sse4.1"))) void EncipherHardware(const uint32_t* keys, uint8_t* data,
                                                              std::size_t blocks) {
  const __m128i blend = _mm_setr_epi8(0, -128, -128, -128, 0, 0, -128, -128, 0, 0, -128, -128, 0, 0, 0, -128);
  const __m128i shuffle = _mm_setr_epi8(0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3);
  for (std::size_t i = 0; i < blocks; ++i, data += kKsecureBlockSize) {
    __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), Key(keys, 0));
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), Key(keys, 4));
    for (int r = 1; r < kRounds; ++r) {
      Gather(a, b, blend, shuffle);
      a = _mm_aesenc_si128(a, Key(keys, r * kNb));
      b = _mm_aesenc_si128(b, Key(keys, r * kNb + 4));
    }
    Gather(a, b, blend, shuffle);
    a = _mm_aesenclast_si128(a, Key(keys, kRounds * kNb));
    b = _mm_aesenclast_si128(b, Key(keys, kRounds * kNb + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 16), b);
  }
}

// Decipher (equivalent inverse cipher): column c row r takes column
// c - (0, 1, 3, 4)[r].
__attribute__((target("aes,sse4.1"))) void DecipherHardware(const uint32_t* keys, uint8_t* data,
                                                              std::size_t blocks) {
  const __m128i blend = _mm_setr_epi8(0, 0, 0, -128, 0, 0, -128, -128, 0, 0, -128, -128, 0, -128, -128, -128);
  const __m128i shuffle = _mm_setr_epi8(0, 1, 14, 15, 4, 5, 2, 3, 8, 9, 6, 7, 12, 13, 10, 11);
  for (std::size_t i = 0; i < blocks; ++i, data += kKsecureBlockSize) {
    __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), Key(keys, 0));
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), Key(keys, 4));
    for (int r = 1; r < kRounds; ++r) {
      Gather(a, b, blend, shuffle);
      a = _mm_aesdec_si128(a, Key(keys, r * kNb));
      b = _mm_aesdec_si128(b, Key(keys, r * kNb + 4));
    }
    Gather(a, b, blend, shuffle);
    a = _mm_aesdeclast_si128(a, Key(keys, kRounds * kNb));
    b = _mm_aesdeclast_si128(b, Key(keys, kRounds * kNb + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 16), b);
  }
}

bool DetectHardware() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}

}  // namespace
#endif

namespace {
std::atomic<bool> g_tables_only{false};

bool UseHardware() {
#if KSECURE_HAVE_AESNI
  static const bool available = DetectHardware();
  return available && !g_tables_only.load(std::memory_order_relaxed);
#else
  return false;
#endif
}
}  // namespace

bool Rijndael256::HardwareAvailable() {
#if KSECURE_HAVE_AESNI
  static const bool available = DetectHardware();
  return available;
#else
  return false;
#endif
}

void Rijndael256::UseTablesOnly(bool tables_only) { g_tables_only.store(tables_only, std::memory_order_relaxed); }

void Rijndael256::EncipherBlocks(uint8_t* data, std::size_t blocks) const {
#if KSECURE_HAVE_AESNI
  if (UseHardware()) return EncipherHardware(forward_, data, blocks);
#endif
  RunBlocks<1, 3, 4>(g_tables.forward, g_tables.sbox, forward_, data, blocks);
}

void Rijndael256::DecipherBlocks(uint8_t* data, std::size_t blocks) const {
#if KSECURE_HAVE_AESNI
  if (UseHardware()) return DecipherHardware(inverse_, data, blocks);
#endif
  RunBlocks<-1, -3, -4>(g_tables.inverse, g_tables.inv_sbox, inverse_, data, blocks);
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
  g_cipher.EncipherBlocks(block, 1);
  return kOk;
}

int32_t KsecureDecipher(uint8_t* block) {
  if (!block) return kErrBadArgumentLocal;
  if (!EnsureKeyed()) return kErrKeyNotHex;
  g_cipher.DecipherBlocks(block, 1);
  return kOk;
}

int32_t KsecureEncipherBlocks(std::span<uint8_t> data) {
  if (!EnsureKeyed()) return kErrKeyNotHex;
  g_cipher.EncipherBlocks(data.data(), data.size() / kKsecureBlockSize);
  return kOk;
}

int32_t KsecureDecipherBlocks(std::span<uint8_t> data) {
  if (!EnsureKeyed()) return kErrKeyNotHex;
  g_cipher.DecipherBlocks(data.data(), data.size() / kKsecureBlockSize);
  return kOk;
}

}  // namespace korvan::project
