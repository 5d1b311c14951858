/*
 * Turns a controller's enable reply into layout fields, and a data copy into one value.
 * ApplyCycleLayout fills items[i] from the reply's i-th six-byte record, matching records to text
 * items by position; any failed reader call ends it with kErrItemCount. ReadCycleValue finds where
 * an item's values begin by summing the byte sizes of the items before it. It returns each value
 * both as a double and as a 32-bit integer.
 */
#include "commands/cycle_data.h"

#include <cmath>

#include "commands/message.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::commands {
namespace {

// Reply data: item count and total bytes, then six bytes per item.
constexpr size_t kLayoutCount = 10;
constexpr size_t kLayoutTotal = 12;
constexpr size_t kLayoutItems = 14;
constexpr size_t kLayoutItemSize = 6;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal only when the stored upper-case name ends exactly where name does: item "MPOS" matches
// "mpos" but matches neither "MPOSX" nor "MPO".
bool SameName(const CycleItem& item, std::string_view name) {
  if (name.size() > kMaxCycleName) return false;
  size_t i = 0;
  for (; i < name.size(); ++i)
    if (item.name[i] == '\0' || item.name[i] != Upper(name[i])) return false;
  return item.name[i] == '\0';
}

// Clamps at the int32 limits, e.g. 3e9 gives 2147483647, while -2.7 truncates to -2.
int32_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);  // toward zero
}

}  // namespace

int32_t ApplyCycleLayout(std::span<const uint8_t> reply, CycleLayout* layout) {
  const MessageReader r(reply);
  uint16_t count = 0, total = 0;
  if (!r.U16(kLayoutCount, &count) || !r.U16(kLayoutTotal, &total) || count != layout->item_count)
    return kErrItemCount;
  for (int32_t i = 0; i < layout->item_count; ++i) {
    const size_t at = kLayoutItems + kLayoutItemSize * static_cast<size_t>(i);
    uint16_t start = 0, values = 0;
    uint8_t type = 0, width = 0;
    if (!r.U16(at, &start) || !r.U16(at + 2, &values) || !r.U8(at + 4, &type) || !r.U8(at + 5, &width))
      return kErrItemCount;
    CycleItem& item = layout->items[static_cast<size_t>(i)];
    item.type = type;
    item.width = width;
    // A start beyond 16 bits reaches the host only in its low half.
    if (!(item.start > 0xFFFF && static_cast<uint16_t>(item.start) == start)) item.start = start;
    item.count = values;
    // Rounds bits up to whole bytes: 5 one-bit values take 1 byte, and 3 sixteen-bit values take
    // 6.
    item.byte_size = static_cast<int32_t>((int64_t{values} * width + 7) / 8);
  }
  layout->total_bytes = total;
  return kOk;
}

int32_t ReadCycleValue(const CycleLayout& layout, std::span<const uint8_t, kCycleDataSize> data,
                       std::string_view name, uint32_t index, CycleValue* value) {
  uint64_t item_at = 0;
  const CycleItem* found = nullptr;
  for (int32_t i = 0; i < layout.item_count && i < kMaxCycleItems; ++i) {
    const CycleItem& item = layout.items[static_cast<size_t>(i)];
    const uint64_t first = static_cast<uint32_t>(item.start);
    if (SameName(item, name) && index >= first && index < first + static_cast<uint32_t>(item.count)) {
      found = &item;
      break;
    }
    item_at += static_cast<uint32_t>(item.byte_size);
  }
  if (!found) return kErrNoSuchItem;

  const uint64_t k = index - static_cast<uint32_t>(found->start);
  const uint8_t width = found->width;
  const bool real = (found->type & kCycleFloat) != 0;
  const bool is_unsigned = (found->type & kCycleUnsigned) != 0;
  if (real && width != 32 && width != 64) return kErrNotSupported;
  const bool bit = !real && width != 8 && width != 16 && width != 32 && width != 64;
  // Bit items address byte k/8 and bit k%8; other items address k x width / 8 bytes in. For
  // example, index 12 of a 16-bit item starting at 10 lies 4 bytes past item_at.
  const uint64_t at = item_at + (bit ? k / 8 : k * width / 8);
  const uint64_t size = bit ? 1 : width / 8u;
  if (at + size > kCycleDataSize) return kErrItemCount;
  const uint8_t* p = data.data() + at;

  CycleValue v;
  if (real) {
    v.real = width == 64 ? LoadLeF64(p) : static_cast<double>(LoadLeF32(p));
    v.integer = Saturate(v.real);
  } else if (bit) {
    v.integer = (*p >> (k % 8)) & 1;
    v.real = v.integer;
  } else if (width == 64) {
    const uint64_t bits = LoadLe64(p);
    v.real = static_cast<double>(static_cast<int64_t>(bits));
    v.integer = static_cast<int32_t>(static_cast<uint32_t>(bits));
  } else {
    int64_t whole = 0;
    switch (width) {
      case 8: whole = is_unsigned ? int64_t{*p} : int64_t{static_cast<int8_t>(*p)}; break;
      case 16: whole = is_unsigned ? int64_t{LoadLe16(p)} : int64_t{static_cast<int16_t>(LoadLe16(p))}; break;
      default: whole = is_unsigned ? int64_t{LoadLe32(p)} : int64_t{static_cast<int32_t>(LoadLe32(p))}; break;
    }
    v.real = static_cast<double>(whole);
    // Wrapping through uint32_t keeps the low 32 bits, so an unsigned 32-bit 0xFFFFFFFF reads as
    // real 4294967295 but as integer -1.
    v.integer = static_cast<int32_t>(static_cast<uint32_t>(whole));
  }
  *value = v;
  return kOk;
}

}  // namespace korvan::commands
