#pragma once
// The four cyclic-upload channels of a connection.
//
// Each channel's lock guards its layout, data copy and receive counter
// against each other: the receive thread stores a copy under it, a reader
// looks an item up and converts its value under it, and enable and disable
// change the channel under it, so a push never meets a channel half reset
// and a read never sees half a copy. Nobody holds a lock across an exchange
// or any other wait, so none is ever held for long.
//
// The enabled flag and channel number are also read without the lock, to
// find a channel; whoever then takes the lock looks at them again.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "commands/cycle_data.h"
#include "commands/cycle_text.h"
#include "connection/family_state.h"
#include "platform/semaphore.h"

namespace korvan::commands {

inline constexpr int kCycleChannels = 4;

struct CycleChannel {
  platform::Semaphore lock{1, 1};
  std::atomic<bool> enabled{false};
  std::atomic<int32_t> channel{0};
  std::atomic<uint32_t> received{0};  // data copies taken since the enable
  CycleLayout layout;                 // under lock
  std::array<uint8_t, kCycleDataSize> data{};  // under lock
};

struct CycleChannels : connection::FamilyState {
  std::array<CycleChannel, kCycleChannels> slots;
  // Enables and disables of one connection, one at a time, so that two
  // callers never pick and fill the same free channel.
  std::mutex changes;
};

}  // namespace korvan::commands
