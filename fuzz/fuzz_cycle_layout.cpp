// The controller's layout reply to a cyclic-upload enable, and reads of
// values from a data copy under that layout, on arbitrary replies and data:
// whatever the layout claims, no read leaves the 2048-byte copy.
// Input: item count (low 6 bits), then the reply message (its length in its
// first two bytes, cut to what there is), then the data copy, then index
// bytes to read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/cycle_data.h"
#include "commands/cycle_text.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan::commands;
  if (size < 3) return 0;
  const int count = std::min<int>(data[0] & 0x3F, kMaxCycleItems);
  // Items I0, I1, ...: the text the host would have sent.
  std::string text;
  for (int i = 0; i < count; ++i) text += "I" + std::to_string(i) + "(" + std::to_string(i * 1000) + ") ";
  CycleLayout layout;
  Check(ParseCycleText(text, &layout) == 0 && layout.item_count == count);

  const uint8_t* rest = data + 1;
  size_t left = size - 1;
  const size_t reply_length = std::min<size_t>(korvan::LoadLe16(rest), std::min<size_t>(left, 2048));
  // The reply as the library keeps it: in a buffer of its own size.
  const std::span<const uint8_t> reply(rest, reply_length);
  const int32_t rc = ApplyCycleLayout(reply, &layout);
  Check(rc == 0 || rc == korvan::kErrItemCount);
  rest += reply_length;
  left -= reply_length;
  if (rc != 0) return 0;

  std::array<uint8_t, kCycleDataSize> copy{};
  const size_t copied = std::min(left, copy.size());
  std::memcpy(copy.data(), rest, copied);
  rest += copied;
  left -= copied;
  for (int i = 0; i < layout.item_count; ++i) {
    const CycleItem& item = layout.items[static_cast<size_t>(i)];
    const std::string name = "i" + std::to_string(i);
    const uint32_t first = static_cast<uint32_t>(item.start);
    for (uint32_t index : {first, first + static_cast<uint32_t>(item.count) - 1, first + 1u}) {
      CycleValue v;
      const int32_t r = ReadCycleValue(layout, copy, name, index, &v);
      Check(r == 0 || r == korvan::kErrNoSuchItem || r == korvan::kErrItemCount || r == korvan::kErrNotSupported);
    }
  }
  // Reads at indices the input picks.
  for (size_t i = 0; i + 5 <= left; i += 5) {
    CycleValue v;
    const std::string name = "I" + std::to_string(rest[i] % (count + 1));
    ReadCycleValue(layout, copy, name, korvan::LoadLe32(rest + i + 1), &v);
  }
  return 0;
}
