// kvn get and kvn set: register areas, Modbus areas and float arrays. Large
// counts are split into transfers that each fit one message.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvn.h"

namespace kvn {
namespace {

// Turns the AREA word of get and set into a Target: which library call moves the values, what kind
// they are, and how many one call may carry. Values are then moved in chunks of that size. Both
// subcommands check every argument before opening and keep values in host form: a byte per bit,
// else the kind's width in host order. Transfer packs or reinterprets them for the call picked by
// the Target's road. Get prints what it reads as lines or one JSON object, and Set writes nothing
// when any value fails to parse. A name that matches no register or Modbus area is taken as a
// float array.
enum class Kind { kBit, kU16, kI32, kF32, kF64 };

// What AREA names: how its values are moved and read.
struct Target {
  // road picks the library call in Transfer. A default Target is a float array of 32-bit floats,
  // 248 per call, which ParseTarget relies on when it fills only road and name.
  enum Road { kRegister, kCoils, kRegisters, kRegisterPairs, kArray } road = kArray;
  std::string name;  // as the library takes it
  // The bit width passed to the register calls; for register areas per_call is derived from it.
  uint8_t width = 32;
  Kind kind = Kind::kF32;
  uint32_t per_call = 248;  // values one transfer moves
};

// One register area: its default width, whether :WIDTH may change it, and a function mapping the
// chosen width to the kind of its values.
struct AreaInfo {
  const char* name;
  uint8_t width;         // default
  bool width_choice;     // :WIDTH accepted
  Kind (*kind)(uint8_t width);
};

Kind Bit(uint8_t) { return Kind::kBit; }
Kind U16(uint8_t) { return Kind::kU16; }
Kind I32(uint8_t) { return Kind::kI32; }
Kind F32(uint8_t) { return Kind::kF32; }
// For C and T, width 1 reads as bits, 16 as unsigned 16-bit values and 32 as signed 32-bit values.
Kind Counter(uint8_t w) { return w == 1 ? Kind::kBit : w == 16 ? Kind::kU16 : Kind::kI32; }
// For DT and RTSV, width 64 gives doubles and any other width floats.
Kind Float(uint8_t w) { return w == 64 ? Kind::kF64 : Kind::kF32; }

// Searched in order against the upper-cased name, so areas match in any letter case, and the
// library is given the spelling written here.
const AreaInfo kAreas[] = {
    {"D", 16, false, U16},      {"M", 1, false, Bit},      {"V", 16, false, U16},   {"Z", 16, false, U16},
    {"S", 1, false, Bit},       {"C", 32, true, Counter},  {"T", 32, true, Counter}, {"X", 1, false, Bit},
    {"Y", 1, false, Bit},       {"VR", 32, false, F32},    {"VR_INT", 32, false, I32}, {"DT", 32, true, Float},
    {"RTSV", 32, true, Float},  {"TABLE", 32, false, F32}, {"DA", 32, false, F32},  {"AD", 32, false, F32},
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits AREA at its first colon into a name and an upper-cased suffix, then fills t, or sets why
// and returns false. With force_array the text as given names an array.
bool ParseTarget(const std::string& area, bool force_array, Target* t, std::string* why) {
  std::string name = area, suffix;
  if (size_t colon = area.find(':'); colon != std::string::npos) {
    name = area.substr(0, colon);
    suffix = Upper(area.substr(colon + 1));
  }
  if (force_array) {
    if (!suffix.empty()) return *why = "a float array takes no :WIDTH", false;
    t->road = Target::kArray;
    t->name = area;
    return true;
  }
  const std::string upper = Upper(name);
  // 0x and 4x use the Modbus calls, with 1968 coils, 123 registers, or 61 pairs per call; 4x:long
  // gives signed 32-bit values and 4x:ieee floats.
  if (upper == "0X" || upper == "4X") {
    if (upper == "0X") {
      if (!suffix.empty()) return *why = "0x takes no suffix", false;
      *t = Target{Target::kCoils, upper, 1, Kind::kBit, 1968};
    } else if (suffix.empty()) {
      *t = Target{Target::kRegisters, upper, 16, Kind::kU16, 123};
    } else if (suffix == "LONG" || suffix == "IEEE") {
      *t = Target{Target::kRegisterPairs, upper, 32, suffix == "LONG" ? Kind::kI32 : Kind::kF32, 61};
    } else {
      return *why = "4x takes :long or :ieee", false;
    }
    return true;
  }
  for (const AreaInfo& a : kAreas) {
    if (upper != a.name) continue;
    uint8_t width = a.width;
    if (!suffix.empty()) {
      unsigned long w = 0;
      // C and T accept widths 1, 16 and 32; DT and RTSV accept 32 and 64; an area without
      // width_choice rejects any suffix. E.g. "c:16" yields area C, width 16, unsigned 16-bit
      // values.
      const bool known = ParseUnsigned(suffix.c_str(), 64, &w) &&
                         (a.name[0] == 'C' || a.name[0] == 'T' ? (w == 1 || w == 16 || w == 32) : (w == 32 || w == 64));
      if (!a.width_choice || !known) return *why = "no width " + suffix + " for " + a.name, false;
      width = static_cast<uint8_t>(w);
    }
    *t = Target{Target::kRegister, a.name, width, a.kind(width), 992u * 8u / width};
    return true;
  }
  // A suffix on an unknown name is an error; without one, the name is kept as typed and read as a
  // float array.
  if (!suffix.empty()) return *why = "unknown area " + area, false;
  t->road = Target::kArray;
  t->name = area;
  t->kind = Kind::kF32;
  return true;
}

// p points at one value in host form, as Transfer leaves it; a float prints as the shortest text
// that reads back as the same float.
std::string FormatValue(Kind kind, const uint8_t* p) {
  switch (kind) {
    case Kind::kBit: return *p ? "1" : "0";
    case Kind::kU16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return std::to_string(v);
    }
    case Kind::kI32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return std::to_string(v);
    }
    case Kind::kF32: {
      float v;
      std::memcpy(&v, p, 4);
      char buffer[64];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
      return ec == std::errc() ? std::string(buffer, end) : "nan";
    }
    case Kind::kF64: {
      double v;
      std::memcpy(&v, p, 8);
      return NumberText(v);
    }
  }
  return "?";
}

// Bytes per value in host form; each bit takes a whole byte.
size_t ValueSize(Kind kind) {
  switch (kind) {
    case Kind::kBit: return 1;
    case Kind::kU16: return 2;
    case Kind::kF64: return 8;
    default: return 4;
  }
}

// One value from its text into its bytes (host order).
bool ParseValue(Kind kind, const std::string& text, uint8_t* p) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  // Floats are parsed as double; for kF32 the result is narrowed, so 0.1, for example, is stored
  // as the nearest float.
  if (kind == Kind::kF32 || kind == Kind::kF64) {
    double v = 0;
    auto [stop, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || stop != end) return false;
    if (kind == Kind::kF64) {
      std::memcpy(p, &v, 8);
    } else {
      const float f = static_cast<float>(v);
      std::memcpy(p, &f, 4);
    }
    return true;
  }
  long long v = 0;
  // A "0x" or "0X" prefix followed by at least one more character selects hex, so 0x1F gives 31.
  // The stop != end check rejects trailing text, and from_chars takes no leading '+'.
  const int base = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
  auto [stop, ec] = std::from_chars(begin + (base == 16 ? 2 : 0), end, v, base);
  if (ec != std::errc() || stop != end) return false;
  switch (kind) {
    case Kind::kBit:
      if (v != 0 && v != 1) return false;
      *p = static_cast<uint8_t>(v);
      return true;
    case Kind::kU16: {
      if (v < 0 || v > 0xFFFF) return false;
      const uint16_t u = static_cast<uint16_t>(v);
      std::memcpy(p, &u, 2);
      return true;
    }
    default: {
      // The 32-bit kinds accept INT32_MIN through UINT32_MAX and keep the low 32 bits, so
      // 4294967295 and -1 store the same bytes.
      if (v < INT32_MIN || v > UINT32_MAX) return false;
      const uint32_t u = static_cast<uint32_t>(v);
      std::memcpy(p, &u, 4);
      return true;
    }
  }
}

// Bits one a byte on the host side, packed eight to a byte on the wire.
std::vector<uint8_t> Pack(const uint8_t* bits, uint32_t count) {
  // count bits need (count + 7) / 8 bytes, and bit i goes to bit i % 8 of byte i / 8: the bits
  // 1,0,1 pack to 0x05.
  std::vector<uint8_t> packed((count + 7) / 8, 0);
  for (uint32_t i = 0; i < count; ++i)
    if (bits[i]) packed[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return packed;
}
// The inverse of Pack: each bit becomes a byte holding 0 or 1.
void Unpack(const uint8_t* packed, uint32_t count, uint8_t* bits) {
  for (uint32_t i = 0; i < count; ++i) bits[i] = (packed[i / 8] >> (i % 8)) & 1;
}

// Reads or writes count values at start, in the host's form (one byte per
// bit), one transfer of per_call values at a time.
int32_t Transfer(KVN_HANDLE h, const Target& t, uint32_t start, uint32_t count, uint8_t* values, bool write) {
  // Each pass moves min(per_call, remaining) values, so 600 32-bit values move as 248, 248 and
  // 104. The first failing call ends the loop with its code, after the earlier chunks have already
  // been moved.
  const size_t size = ValueSize(t.kind);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(t.per_call, count - done);
    const uint32_t at = start + done;
    uint8_t* v = values + size * done;
    int32_t rc = 0;
    switch (t.road) {
      case Target::kRegister: {
        // Bit areas travel packed. A read fills a zeroed buffer that is unpacked or copied back
        // into values only when the call succeeds.
        std::vector<uint8_t> packed;
        if (t.kind == Kind::kBit) {
          if (write) packed = Pack(v, n);
          else packed.assign((n + 7) / 8, 0);
        } else if (write) {
          // Wider values go little-endian, as the host on which this runs
          // keeps them (kvn is built for little-endian hosts).
          packed.assign(v, v + size * n);
        } else {
          packed.assign(size * n, 0);
        }
        rc = write ? KVN_RegisterWrite(h, t.name.c_str(), t.width, at, static_cast<uint16_t>(n), packed.data())
                   : KVN_RegisterRead(h, t.name.c_str(), t.width, at, static_cast<uint16_t>(n), packed.data());
        if (rc == 0 && !write) {
          if (t.kind == Kind::kBit) Unpack(packed.data(), n, v);
          else std::memcpy(v, packed.data(), size * n);
        }
        break;
      }
      case Target::kCoils: {
        // Modbus addresses are 16 bits wide; a range ending past 65536 returns 20002 before any
        // call, so the casts below never wrap.
        if (at + n > 0x10000) return 20002;
        std::vector<uint8_t> packed = write ? Pack(v, n) : std::vector<uint8_t>((n + 7) / 8, 0);
        rc = write ? KVN_Modbus_Set0x(h, static_cast<uint16_t>(at), static_cast<uint16_t>(n), packed.data())
                   : KVN_Modbus_Get0x(h, static_cast<uint16_t>(at), static_cast<uint16_t>(n), packed.data());
        if (rc == 0 && !write) Unpack(packed.data(), n, v);
        break;
      }
      case Target::kRegisters: {
        if (at + n > 0x10000) return 20002;
        // The values are already 16-bit words in host order, so they are handed to the call in
        // place.
        rc = write ? KVN_Modbus_Set4x(h, static_cast<uint16_t>(at), static_cast<uint16_t>(n),
                                      reinterpret_cast<const uint16_t*>(v))
                   : KVN_Modbus_Get4x(h, static_cast<uint16_t>(at), static_cast<uint16_t>(n),
                                      reinterpret_cast<uint16_t*>(v));
        break;
      }
      case Target::kRegisterPairs: {
        // Each value takes two registers, so the register address advances by 2 per value: from
        // start 100, after a first chunk of 61 the next begins at 222.
        const uint32_t reg = start + 2 * done;
        if (reg + 2 * n > 0x10000) return 20002;
        const uint16_t a = static_cast<uint16_t>(reg), c = static_cast<uint16_t>(n);
        if (t.kind == Kind::kI32)
          rc = write ? KVN_Modbus_SetLong(h, a, c, reinterpret_cast<const int32_t*>(v))
                     : KVN_Modbus_GetLong(h, a, c, reinterpret_cast<int32_t*>(v));
        else
          rc = write ? KVN_Modbus_SetIEEE(h, a, c, reinterpret_cast<const float*>(v))
                     : KVN_Modbus_GetIEEE(h, a, c, reinterpret_cast<float*>(v));
        break;
      }
      // No range check is made here for arrays.
      case Target::kArray:
        rc = write ? KVN_ArrayWritef(h, t.name.c_str(), at, n, reinterpret_cast<const float*>(v))
                   : KVN_ArrayReadf(h, t.name.c_str(), at, n, reinterpret_cast<float*>(v));
        break;
    }
    if (rc != 0) return rc;
    done += n;
  }
  return 0;
}

// The index of the i-th value: register pairs are two registers apart.
uint32_t IndexOf(const Target& t, uint32_t start, uint32_t i) {
  // E.g. 4x:long read from 10 labels its values 10, 12, 14.
  return t.road == Target::kRegisterPairs ? start + 2 * i : start + i;
}

// Reads words[2] as AREA and words[3] as START for both get and set; errors go to standard error,
// and the caller then exits with status 2.
bool Prepare(const Options& o, Target* t, uint32_t* start) {
  std::string why;
  if (!ParseTarget(o.words[2], o.array, t, &why)) {
    std::fprintf(stderr, "kvn: %s\nTry 'kvn --help'.\n", why.c_str());
    return false;
  }
  unsigned long s = 0;
  if (!ParseUnsigned(o.words[3].c_str(), 0xFFFFFFFFul, &s)) {
    std::fprintf(stderr, "kvn: bad start '%s'\nTry 'kvn --help'.\n", o.words[3].c_str());
    return false;
  }
  *start = static_cast<uint32_t>(s);
  return true;
}

}  // namespace

int Get(const Options& o) {
  Target t;
  uint32_t start = 0;
  if (!Prepare(o, &t, &start)) return kExitUsage;
  unsigned long count = 1;
  // COUNT defaults to 1 and must lie between 1 and 1048576.
  if (o.words.size() == 5 && (!ParseUnsigned(o.words[4].c_str(), 1u << 20, &count) || count == 0)) {
    std::fprintf(stderr, "kvn: bad count '%s'\nTry 'kvn --help'.\n", o.words[4].c_str());
    return kExitUsage;
  }
  KVN_HANDLE h = nullptr;
  // The link is opened only after all arguments have parsed.
  if (!Open(o, o.words[1], &h)) return kExitError;
  // count values in host form, zeroed, which Transfer fills in place.
  std::vector<uint8_t> values(ValueSize(t.kind) * count, 0);
  const int32_t rc = Transfer(h, t, start, static_cast<uint32_t>(count), values.data(), false);
  KVN_Close(h);
  if (rc != 0) {
    PrintError(("get " + o.words[2]).c_str(), rc);
    return kExitError;
  }
  const size_t size = ValueSize(t.kind);
  if (o.json) {
    // The area is quoted as a JSON string; the values are bare numbers as FormatValue writes them.
    std::printf("{\"area\": %s, \"start\": %u, \"values\": [", JsonString(o.words[2]).c_str(), start);
    for (unsigned long i = 0; i < count; ++i)
      std::printf("%s%s", i ? ", " : "", FormatValue(t.kind, values.data() + size * i).c_str());
    std::printf("]}\n");
  } else {
    // One line per value, AREA(INDEX) = VALUE, with AREA as typed and INDEX from IndexOf.
    for (unsigned long i = 0; i < count; ++i)
      std::printf("%s(%u) = %s\n", o.words[2].c_str(), IndexOf(t, start, static_cast<uint32_t>(i)),
                  FormatValue(t.kind, values.data() + size * i).c_str());
  }
  return 0;
}

int Set(const Options& o) {
  Target t;
  uint32_t start = 0;
  if (!Prepare(o, &t, &start)) return kExitUsage;
  const size_t size = ValueSize(t.kind);
  // main passes set at least five words, so count is at least 1.
  const size_t count = o.words.size() - 4;
  std::vector<uint8_t> values(size * count, 0);
  // Every value is parsed before the link opens, so one bad value means nothing is written.
  for (size_t i = 0; i < count; ++i) {
    if (!ParseValue(t.kind, o.words[4 + i], values.data() + size * i)) {
      std::fprintf(stderr, "kvn: bad value '%s' for %s\nTry 'kvn --help'.\n", o.words[4 + i].c_str(),
                   o.words[2].c_str());
      return kExitUsage;
    }
  }
  KVN_HANDLE h = nullptr;
  if (!Open(o, o.words[1], &h)) return kExitError;
  const int32_t rc = Transfer(h, t, start, static_cast<uint32_t>(count), values.data(), true);
  KVN_Close(h);
  if (rc != 0) {
    PrintError(("set " + o.words[2]).c_str(), rc);
    return kExitError;
  }
  return 0;
}

}  // namespace kvn
