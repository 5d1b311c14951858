#pragma once
// What push handling keeps per connection: the application's auto-upload
// callback and the sequence number of the last push taken, by which repeats
// are dropped.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "connection/family_state.h"
#include "korvan.h"

namespace korvan::commands {

inline constexpr uint16_t kNoPushSequence = 0xFFFF;

struct PushState : connection::FamilyState {
  std::atomic<AutoUpCallback> auto_upload_callback{nullptr};
  std::atomic<uint16_t> last_sequence{kNoPushSequence};
  // Held by the receive thread while the callback runs, so that whoever
  // replaces the callback can wait until the old one has returned.
  std::mutex callback_running;
  // The thread running the callback now (none: default), so that a
  // callback replacing itself does not wait for itself.
  std::atomic<std::thread::id> callback_thread{};
};

}  // namespace korvan::commands
