#pragma once
// The remote display's per-connection settings.
#include <array>
#include <atomic>
#include <cstdint>

#include "connection/family_state.h"

namespace korvan::commands {

struct DisplayState : connection::FamilyState {
  std::array<std::atomic<uint16_t>, 3> settings{};
};

}  // namespace korvan::commands
