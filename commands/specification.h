#pragma once
// The controller specification (command 109), read at every open and by
// KVN_GetSysSpecification.
#include <cstdint>

#include "commands/envelope.h"
#include "korvan.h"

namespace korvan::commands {

// Shortest accepted specification reply: the header and 58 data bytes.
inline constexpr uint32_t kSysSpecMinReply = 68;
inline constexpr uint32_t kSysSpecSize = 60;
static_assert(sizeof(KVN_SYS_SPECIFICATION) == kSysSpecSize);

// Fields that a 68- or 69-byte reply does not carry are left 0. Reply
// shorter than 68 bytes: 20021, out untouched.
int32_t GetSysSpecification(ControllerConnection& connection, KVN_SYS_SPECIFICATION* out);

}  // namespace korvan::commands
