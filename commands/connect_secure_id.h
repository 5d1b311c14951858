#pragma once
// The process-wide connect secure identifier, sent with every specification
// query (0 until the application sets it).
#include <cstdint>

namespace korvan::commands {

uint32_t ConnectSecureId();
void SetConnectSecureId(uint32_t id);

}  // namespace korvan::commands
