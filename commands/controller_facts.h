#pragma once
// What an open learns about the controller and keeps for the connection's
// life: its axis count (from the specification) and whether it answered the
// transfer-state query, which lets block downloads run windowed.
#include <atomic>
#include <cstdint>

#include "connection/family_state.h"

namespace korvan::commands {

struct ControllerFacts : connection::FamilyState {
  std::atomic<uint32_t> axis_count{0};
  std::atomic<bool> windowed_transfers{false};
};

}  // namespace korvan::commands
