// Cycle texts: the library's reader (names and start indices, its errors)
// and the simulator's (what a controller makes of the same text, against its
// memory model), on arbitrary text. Neither may read outside the text nor
// store more than 32 items.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/cycle_text.h"
#include "frame/error_codes.h"
#include "sim/controller/cyclic_upload.h"
#include "sim/controller/state.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  // The exported function takes a zero-terminated text: what it sees ends at
  // the first zero byte.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string_view text = all.substr(0, all.find('\0'));

  commands::CycleLayout layout;
  const int32_t rc = commands::ParseCycleText(text, &layout);
  Check(rc == kOk || rc == kErrWordTooLong || rc == kErrUnexpectedChar || rc == kErrTooManyItems);
  Check(layout.item_count >= 0 && layout.item_count <= commands::kMaxCycleItems);
  for (int32_t i = 0; i < layout.item_count; ++i) {
    const commands::CycleItem& item = layout.items[static_cast<size_t>(i)];
    Check(item.name[commands::kMaxCycleName] == '\0' && item.name[0] != '\0');
  }

  static sim::ControllerState* state = new sim::ControllerState(64, 64);
  std::vector<sim::CycleUploadItem> items;
  if (sim::ParseCycleItems(*state, std::string(text), &items) == 0) {
    Check(items.size() <= sim::CycleUpload::kMaxItems);
    sim::CycleUploadChannel channel;
    channel.items = items;
    uint64_t total = 0;
    for (const auto& item : items) total += (uint64_t{item.count} * item.width + 7) / 8;
    if (total <= 4096) {
      channel.total_bytes = static_cast<uint32_t>(total);
      Check(sim::MakeCycleCopy(*state, channel).size() == total);
    }
  }
  return 0;
}
