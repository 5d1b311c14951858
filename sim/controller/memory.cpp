/*
 * Gives the controller's register areas one table-driven access path. Each area code maps to an
 * Area entry whose function pointers size, read and write one value as a double, and ReadArea and
 * WriteArea turn those doubles into packed little-endian bytes and back through Encode and Decode.
 * GetAreaValue and SetAreaValue use the same table without the byte step. Every entry point runs
 * Check first, so an unknown code, a width the area lacks, or a range past the end is refused
 * before any value moves. The named float arrays use a second, smaller table that is searched by
 * exact name.
 */
#include "sim/controller/memory.h"

#include <cmath>
#include <cstring>

#include "platform/byte_order.h"
#include "sim/controller/statuses.h"

namespace korvan::sim {
namespace {

// One mask bit per accepted width, so an Area's widths field can list several widths at once, as
// counters do with 1, 16 and 32.
constexpr uint8_t kW1 = 1, kW16 = 2, kW32 = 4, kW64 = 8;

// Maps a width in bits to its mask bit. Any other width gives 0, which no area's mask matches, so
// Check refuses it with the over-range status.
uint8_t WidthBit(uint8_t width) {
  switch (width) {
    case 1: return kW1;
    case 16: return kW16;
    case 32: return kW32;
    case 64: return kW64;
    default: return 0;
  }
}

// Doubles into integer stores: whole part, wrapped to the store's width the
// way a controller's conversion wraps; NaN and infinities give 0.
int64_t Whole(double value) {
  // Values at or beyond about plus or minus 9.2e18 are pinned to the int64 limits first, because
  // converting a double outside int64's range is undefined. Inside that range the cast truncates
  // towards zero, so 3.7 gives 3 and -3.7 gives -3.
  if (!std::isfinite(value)) return 0;
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(value);
}
// Wraps modulo 65536 by going through uint64: 70000.0 becomes 4464 and -1.0 becomes 65535.
uint16_t ToU16(double value) { return static_cast<uint16_t>(static_cast<uint64_t>(Whole(value))); }
// Unlike ToU16 this saturates: 3e9 gives INT32_MAX and -3e9 gives INT32_MIN.
int32_t ToI32(double value) {
  const int64_t w = Whole(value);
  if (w > INT32_MAX) return INT32_MAX;
  if (w < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(w);
}

// One register area: the widths it takes, and its values as numbers. Every
// access is by an index below size().
struct Area {
  // Area code as the register commands send it. The codes in kAreas are unique, and FindArea
  // returns the first match.
  uint8_t code;
  // Mask of kW bits for the widths this area accepts.
  uint8_t widths;
  // When set, WriteArea and SetAreaValue refuse the area with the read-only status.
  bool read_only;
  // Plain function pointers, so each table entry can be a capture-less lambda. size gives the
  // value count, kind says how a value at a width is encoded, and get and set move one value as a
  // double, applying the area's own conversion on the way in.
  uint32_t (*size)(const ControllerMemory&);
  AreaValue (*kind)(uint8_t width);
  double (*get)(const ControllerMemory&, uint32_t index, uint8_t width);
  void (*set)(ControllerMemory&, uint32_t index, uint8_t width, double value);
};

// Narrows a container's size to the 32-bit count that the area functions return.
template <class V>
uint32_t SizeOf(const V& v) {
  return static_cast<uint32_t>(v.size());
}

AreaValue Bit(uint8_t) { return AreaValue::kBit; }
AreaValue U16(uint8_t) { return AreaValue::kU16; }
AreaValue I32(uint8_t) { return AreaValue::kI32; }
AreaValue F32(uint8_t) { return AreaValue::kF32; }
// Width 64 moves a double, and width 32 moves the value rounded to float.
AreaValue Float32Or64(uint8_t width) { return width == 64 ? AreaValue::kF64 : AreaValue::kF32; }
// Width 1 is the state bit and 16 is the low half read unsigned. Any other width, which Check only
// lets through as 32, is the signed value.
AreaValue CounterKind(uint8_t width) {
  return width == 1 ? AreaValue::kBit : width == 16 ? AreaValue::kU16 : AreaValue::kI32;
}

// bits and values are parallel vectors with the same indexes. A value of 70000 read at width 16
// gives 4464, its low half.
double CounterGet(const std::vector<uint8_t>& bits, const std::vector<int32_t>& values, uint32_t i, uint8_t width) {
  if (width == 1) return bits[i];
  if (width == 16) return static_cast<uint16_t>(values[i]);
  return values[i];
}
// Width 16 replaces only the low half and keeps the high half: writing 0x10 into 0x00012345 leaves
// 0x00010010. Width 32 saturates through ToI32.
void CounterSet(std::vector<uint8_t>& bits, std::vector<int32_t>& values, uint32_t i, uint8_t width, double value) {
  if (width == 1)
    bits[i] = value != 0.0 ? 1 : 0;
  else if (width == 16)
    values[i] = static_cast<int32_t>((static_cast<uint32_t>(values[i]) & 0xFFFF0000u) | ToU16(value));
  else
    values[i] = ToI32(value);
}

// VR can be reached as code 254 (float bits) and as code 253 (an integer, truncated on read and
// stored as the integer's float on write). Codes 17 and 250 at width 32 round values through float
// on both read and write, so a double stored at width 64 reads back rounded. Codes 4 and 252 have
// setters but are marked read only, so WriteArea and SetAreaValue never reach those setters.
const Area kAreas[] = {
    {8, kW16, false, [](const ControllerMemory& m) { return m.register_count(); }, U16,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return m.holding(i); },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.set_holding(i, ToU16(v)); }},
    {6, kW1, false, [](const ControllerMemory& m) { return m.coil_count(); }, Bit,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return m.coil(i) ? 1 : 0; },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.set_coil(i, v != 0.0); }},
    {1, kW16, false, [](const ControllerMemory& m) { return SizeOf(m.v); }, U16,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return m.v[i]; },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.v[i] = ToU16(v); }},
    {2, kW16, false, [](const ControllerMemory& m) { return SizeOf(m.z); }, U16,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return m.z[i]; },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.z[i] = ToU16(v); }},
    {7, kW1, false, [](const ControllerMemory& m) { return SizeOf(m.s); }, Bit,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return m.s[i]; },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.s[i] = v != 0.0 ? 1 : 0; }},
    {9, kW1 | kW16 | kW32, false, [](const ControllerMemory& m) { return SizeOf(m.counters); }, CounterKind,
     [](const ControllerMemory& m, uint32_t i, uint8_t w) { return CounterGet(m.counter_bits, m.counters, i, w); },
     [](ControllerMemory& m, uint32_t i, uint8_t w, double v) { CounterSet(m.counter_bits, m.counters, i, w, v); }},
    {10, kW1 | kW16 | kW32, false, [](const ControllerMemory& m) { return SizeOf(m.timers); }, CounterKind,
     [](const ControllerMemory& m, uint32_t i, uint8_t w) { return CounterGet(m.timer_bits, m.timers, i, w); },
     [](ControllerMemory& m, uint32_t i, uint8_t w, double v) { CounterSet(m.timer_bits, m.timers, i, w, v); }},
    {4, kW1, true, [](const ControllerMemory& m) { return m.io.digital_count(); }, Bit,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return m.io.input(i) ? 1 : 0; },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.io.set_input(i, v != 0.0); }},
    {5, kW1, false, [](const ControllerMemory& m) { return m.io.digital_count(); }, Bit,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return m.io.output(i) ? 1 : 0; },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.io.set_output(i, v != 0.0); }},
    {254, kW32, false, [](const ControllerMemory& m) { return SizeOf(m.vr); }, F32,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return m.vr[i]; },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.vr[i] = static_cast<float>(v); }},
    {253, kW32, false, [](const ControllerMemory& m) { return SizeOf(m.vr); }, I32,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return ToI32(m.vr[i]); },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.vr[i] = static_cast<float>(ToI32(v)); }},
    {17, kW32 | kW64, false, [](const ControllerMemory& m) { return SizeOf(m.table); }, Float32Or64,
     [](const ControllerMemory& m, uint32_t i, uint8_t w) {
       return w == 64 ? m.table[i] : static_cast<double>(static_cast<float>(m.table[i]));
     },
     [](ControllerMemory& m, uint32_t i, uint8_t w, double v) {
       m.table[i] = w == 64 ? v : static_cast<double>(static_cast<float>(v));
     }},
    {250, kW32 | kW64, false, [](const ControllerMemory& m) { return SizeOf(m.rtsv); }, Float32Or64,
     [](const ControllerMemory& m, uint32_t i, uint8_t w) {
       return w == 64 ? m.rtsv[i] : static_cast<double>(static_cast<float>(m.rtsv[i]));
     },
     [](ControllerMemory& m, uint32_t i, uint8_t w, double v) {
       m.rtsv[i] = w == 64 ? v : static_cast<double>(static_cast<float>(v));
     }},
    {251, kW32, false, [](const ControllerMemory& m) { return m.io.analog_count(); }, F32,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return m.io.aout(i); },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.io.set_aout(i, static_cast<float>(v)); }},
    {252, kW32, true, [](const ControllerMemory& m) { return m.io.analog_count(); }, F32,
     [](const ControllerMemory& m, uint32_t i, uint8_t) -> double { return m.io.ain(i); },
     [](ControllerMemory& m, uint32_t i, uint8_t, double v) { m.io.set_ain(i, static_cast<float>(v)); }},
};

// Linear search over the small fixed table. Returns nullptr for a code that is not listed.
const Area* FindArea(uint8_t code) {
  for (const Area& a : kAreas)
    if (a.code == code) return &a;
  return nullptr;
}

// The area for code and width, or the status that refuses them.
uint32_t Check(const ControllerMemory& m, uint8_t code, uint8_t width, uint32_t start, uint32_t count,
               const Area** out) {
  const Area* a = FindArea(code);
  // A missing area and an unsupported width give the same status, so a caller cannot tell them
  // apart.
  if (!a || !(a->widths & WidthBit(width))) return kStatusParamOverRange;
  // The sum is taken in 64 bits so that a start near 2^32 cannot wrap past the check. For example,
  // start 0xFFFFFFFF with count 2 gives 4294967297, which is beyond any area. A count of 0 passes
  // even when start equals the size.
  if (uint64_t{start} + count > a->size(m)) return kStatusIndexOverMax;
  *out = a;
  // *out is written only on success.
  return 0;
}

// Turns a value into its raw bits, held in the low bytes of the result. An I32 keeps its
// two's-complement bits, so -1 becomes 0xFFFFFFFF, and floats are copied bit for bit with memcpy.
uint64_t Encode(AreaValue kind, double value) {
  switch (kind) {
    case AreaValue::kBit: return value != 0.0 ? 1 : 0;
    case AreaValue::kU16: return ToU16(value);
    case AreaValue::kI32: return static_cast<uint32_t>(ToI32(value));
    case AreaValue::kF32: {
      const float f = static_cast<float>(value);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      return u;
    }
    case AreaValue::kF64: {
      uint64_t u;
      std::memcpy(&u, &value, 8);
      return u;
    }
  }
  // Reached only if kind holds a value outside the enum.
  return 0;
}

// Inverse of Encode: the raw bits are cut to the kind's width and reinterpreted, so 0xFFFFFFFF as
// I32 decodes to -1. A Bit reads only the lowest bit.
double Decode(AreaValue kind, uint64_t raw) {
  switch (kind) {
    case AreaValue::kBit: return static_cast<double>(raw & 1);
    case AreaValue::kU16: return static_cast<uint16_t>(raw);
    case AreaValue::kI32: return static_cast<int32_t>(static_cast<uint32_t>(raw));
    case AreaValue::kF32: {
      const uint32_t u = static_cast<uint32_t>(raw);
      float f;
      std::memcpy(&f, &u, 4);
      return f;
    }
    case AreaValue::kF64: {
      double d;
      std::memcpy(&d, &raw, 8);
      return d;
    }
  }
  return 0;
}

// Bytes needed for count values of width bits, rounded up: 10 bits need 2 bytes, three 16-bit
// values need 6, and two 64-bit values need 16.
size_t PackedSize(uint8_t width, uint32_t count) { return (size_t{width} * count + 7) / 8; }

}  // namespace

// The fixed areas are sized here and nothing in this file resizes them, so their index bounds come
// from these counts. Only the Modbus coils and registers take their sizes from the caller.
ControllerMemory::ControllerMemory(uint32_t coil_count, uint32_t register_count)
    : vr(kVrCount, 0.0f), table(kTableCount, 0.0), v(kSmallAreaCount, 0), z(kSmallAreaCount, 0),
      s(kSmallAreaCount, 0), counter_bits(kSmallAreaCount, 0), timer_bits(kSmallAreaCount, 0),
      counters(kSmallAreaCount, 0), timers(kSmallAreaCount, 0), rtsv(kSmallAreaCount, 0.0),
      coils_(coil_count, 0), registers_(register_count, 0) {}

uint32_t ControllerMemory::AreaSize(uint8_t code) const {
  const Area* a = FindArea(code);
  // Returns 0 for an unknown code, which is the same answer as for an empty area.
  return a ? a->size(*this) : 0;
}

uint32_t ControllerMemory::ReadArea(uint8_t code, uint8_t width, uint32_t start, uint32_t count,
                                    std::vector<uint8_t>* packed) const {
  const Area* a = nullptr;
  // The check runs before packed is touched, so on refusal the output vector keeps what it already
  // held.
  if (uint32_t status = Check(*this, code, width, start, count, &a)) return status;
  // The buffer is zero-filled first because bit packing below only sets bits with OR.
  packed->assign(PackedSize(width, count), 0);
  const AreaValue kind = a->kind(width);
  for (uint32_t i = 0; i < count; ++i) {
    // Values go through get and then Encode, so the area's own view applies; for example, a
    // counter read at width 16 yields its low half.
    const uint64_t raw = Encode(kind, a->get(*this, start + i, width));
    if (width == 1) {
      // Bit i lands in byte i / 8 at bit i % 8. Reading 10 coils with only coils 0 and 9 on gives
      // the bytes 0x01 and 0x02.
      if (raw) (*packed)[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    } else {
      // Wider values take width / 8 bytes each, least significant byte first, with no gaps.
      uint8_t* p = packed->data() + size_t{i} * (width / 8);
      for (uint8_t b = 0; b < width / 8; ++b) p[b] = static_cast<uint8_t>(raw >> (8 * b));
    }
  }
  return 0;
}

uint32_t ControllerMemory::WriteArea(uint8_t code, uint8_t width, uint32_t start, uint32_t count,
                                     std::span<const uint8_t> packed) {
  const Area* a = nullptr;
  if (uint32_t status = Check(*this, code, width, start, count, &a)) return status;
  // Every refusal happens before the loop, so a refused write leaves all values as they were.
  if (a->read_only) return kStatusReadOnly;
  // Bytes beyond the packed size are ignored, while too few bytes refuse the whole write.
  if (packed.size() < PackedSize(width, count)) return kStatusParamFew;
  const AreaValue kind = a->kind(width);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t raw = 0;
    if (width == 1) {
      raw = (packed[i / 8] >> (i % 8)) & 1;
    } else {
      const uint8_t* p = packed.data() + size_t{i} * (width / 8);
      for (uint8_t b = 0; b < width / 8; ++b) raw |= uint64_t{p[b]} << (8 * b);
    }
    // Decode produces the number and set applies the area's conversion, so a 16-bit value written
    // into a counter keeps the counter's high half.
    a->set(*this, start + i, width, Decode(kind, raw));
  }
  return 0;
}

// Returns the number exactly as get gives it, with no Encode/Decode round trip. *value is left
// unchanged on refusal.
uint32_t ControllerMemory::GetAreaValue(uint8_t code, uint8_t width, uint32_t index, double* value) const {
  const Area* a = nullptr;
  if (uint32_t status = Check(*this, code, width, index, 1, &a)) return status;
  *value = a->get(*this, index, width);
  return 0;
}

// Runs the same checks as WriteArea with a count of 1. The value goes straight to set, so the
// ToU16 or ToI32 inside it decides whether it wraps or saturates.
uint32_t ControllerMemory::SetAreaValue(uint8_t code, uint8_t width, uint32_t index, double value) {
  const Area* a = nullptr;
  if (uint32_t status = Check(*this, code, width, index, 1, &a)) return status;
  if (a->read_only) return kStatusReadOnly;
  a->set(*this, index, width, value);
  return 0;
}

namespace {

// A named float array of the controller's own: its length and element access.
struct SystemArray {
  // Compared with == against the requested name, so case must match; the command handlers pass
  // names through Variables::Normal first.
  const char* name;
  uint32_t (*size)(const ControllerMemory&);
  float (*get)(const ControllerMemory&, uint32_t);
  void (*set)(ControllerMemory&, uint32_t, float);
};

// TABLE holds doubles but moves through here as float, so reads round and writes store the float's
// value. MPOS, DPOS and UNITS have one element per axis.
const SystemArray kSystemArrays[] = {
    {"TABLE", [](const ControllerMemory& m) { return SizeOf(m.table); },
     [](const ControllerMemory& m, uint32_t i) { return static_cast<float>(m.table[i]); },
     [](ControllerMemory& m, uint32_t i, float v) { m.table[i] = v; }},
    {"VR", [](const ControllerMemory& m) { return SizeOf(m.vr); },
     [](const ControllerMemory& m, uint32_t i) { return m.vr[i]; },
     [](ControllerMemory& m, uint32_t i, float v) { m.vr[i] = v; }},
    {"MPOS", [](const ControllerMemory& m) { return m.io.axis_count(); },
     [](const ControllerMemory& m, uint32_t i) { return static_cast<float>(m.io.axis(i).mpos); },
     [](ControllerMemory& m, uint32_t i, float v) { m.io.axis(i).mpos = v; }},
    {"DPOS", [](const ControllerMemory& m) { return m.io.axis_count(); },
     [](const ControllerMemory& m, uint32_t i) { return static_cast<float>(m.io.axis(i).dpos); },
     [](ControllerMemory& m, uint32_t i, float v) { m.io.axis(i).dpos = v; }},
    {"UNITS", [](const ControllerMemory& m) { return m.io.axis_count(); },
     [](const ControllerMemory& m, uint32_t i) { return static_cast<float>(m.io.axis(i).units); },
     [](ControllerMemory& m, uint32_t i, float v) { m.io.axis(i).units = v; }},
};

// Returns nullptr for any other name, and the callers below then answer false.
const SystemArray* FindSystemArray(const std::string& name) {
  for (const SystemArray& a : kSystemArrays)
    if (name == a.name) return &a;
  return nullptr;
}

}  // namespace

bool ControllerMemory::ReadSystemArray(const std::string& name, uint32_t first, uint32_t count,
                                       std::vector<float>* values, uint32_t* status) const {
  const SystemArray* a = FindSystemArray(name);
  if (!a) return false;
  // A range past the end is reported through *status while still returning true, because the name
  // was found; values is left untouched.
  if (uint64_t{first} + count > a->size(*this)) {
    *status = kStatusIndexOverMax;
    return true;
  }
  // Elements already in values are overwritten, and the vector ends up exactly count long.
  values->resize(count);
  for (uint32_t i = 0; i < count; ++i) (*values)[i] = a->get(*this, first + i);
  *status = 0;
  return true;
}

bool ControllerMemory::WriteSystemArray(const std::string& name, uint32_t first, std::span<const float> values,
                                        uint32_t* status) {
  const SystemArray* a = FindSystemArray(name);
  if (!a) return false;
  // The whole range is checked before the first write, so nothing moves on refusal.
  if (uint64_t{first} + values.size() > a->size(*this)) {
    *status = kStatusIndexOverMax;
    return true;
  }
  for (size_t i = 0; i < values.size(); ++i) a->set(*this, first + static_cast<uint32_t>(i), values[i]);
  *status = 0;
  return true;
}

}  // namespace korvan::sim
