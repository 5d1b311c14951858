#pragma once
// What the transfer engine keeps per connection: the connection's transfer,
// held by one transfer at a time; the progress of the running transfer, which
// KVN_GetProgress reads from any thread; and the byte counts of a sectioned
// firmware image.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "connection/family_state.h"

namespace korvan::transfer {

struct TransferState : connection::FamilyState {
  // A controller takes one block transfer at a time, and a transfer's blocks
  // must not mix with another's: held from a transfer's begin message to its
  // end (an upload's begin and blocks together). Single commands do not take
  // it and may run between two blocks. Taken before the transaction lock,
  // never while holding it; recursive, so an operation made of others holds
  // it across them.
  std::recursive_mutex transfer;
  // 0 to 1 while a transfer runs, 0 again when it ends (firmware sections
  // excepted).
  std::atomic<float> progress{0.0f};
  // Firmware: bytes of the whole image, and of the sections already sent.
  std::atomic<uint64_t> image_total{0};
  std::atomic<uint64_t> image_done{0};
};

}  // namespace korvan::transfer
