#pragma once
// What the transfer engine keeps per connection: the progress of the running
// transfer, which KVN_GetProgress reads from any thread, and the byte counts
// of a sectioned firmware image.
#include <atomic>
#include <cstdint>

#include "connection/family_state.h"

namespace korvan::transfer {

struct TransferState : connection::FamilyState {
  // 0 to 1 while a transfer runs, 0 again when it ends (firmware sections
  // excepted).
  std::atomic<float> progress{0.0f};
  // Firmware: bytes of the whole image, and of the sections already sent.
  std::atomic<uint64_t> image_total{0};
  std::atomic<uint64_t> image_done{0};
};

}  // namespace korvan::transfer
