#pragma once
// The four cyclic-upload channels of a connection. Each has its own lock,
// which a reader of the channel's data holds; the close releases every lock
// once so that a reader waiting on one wakes up and finds the connection
// closed.
#include <array>
#include <atomic>
#include <cstdint>

#include "connection/family_state.h"
#include "platform/semaphore.h"

namespace korvan::commands {

inline constexpr int kCycleChannels = 4;

struct CycleChannel {
  platform::Semaphore lock{1, 1};
  std::atomic<bool> enabled{false};
  std::atomic<int32_t> channel{0};
};

struct CycleChannels : connection::FamilyState {
  std::array<CycleChannel, kCycleChannels> slots;

  void OnClose() override {
    for (CycleChannel& slot : slots) slot.lock.Release();
  }
};

}  // namespace korvan::commands
