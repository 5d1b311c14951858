#pragma once
// Command numbers the simulated controller answers, named by what they do.
#include <cstdint>

namespace korvan::sim {

inline constexpr uint16_t kCmdKeepAlive = 0;
inline constexpr uint16_t kCmdGetState = 1;
inline constexpr uint16_t kCmdGetSpecification = 109;
inline constexpr uint16_t kCmdTransferState = 148;
inline constexpr uint16_t kCmdCycleUpload = 427;

}  // namespace korvan::sim
