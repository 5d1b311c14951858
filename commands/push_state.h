#pragma once
// What push handling keeps per connection: the application's auto-upload
// callback and the sequence number of the last push taken, by which repeats
// are dropped.
#include <atomic>
#include <cstdint>

#include "connection/family_state.h"

namespace korvan::commands {

inline constexpr uint16_t kNoPushSequence = 0xFFFF;

// The application's auto-upload callback, stored untyped; push handling casts
// it to the exported callback type.
using AutoUploadFn = void (*)();

struct PushState : connection::FamilyState {
  std::atomic<AutoUploadFn> auto_upload_callback{nullptr};
  std::atomic<uint16_t> last_sequence{kNoPushSequence};
};

}  // namespace korvan::commands
