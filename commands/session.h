#pragma once
// Opening and closing controller connections, as the exported open and close
// functions offer them.
#include <cstdint>

#include "connection/connection.h"

namespace korvan::commands {

using connection::ControllerConnection;

inline constexpr uint32_t kOpenTimeoutMs = 5000;
inline constexpr uint32_t kFastOpenLaterTimeoutMs = 3000;

// Normal open: time-out 5000 ms. On success *handle_out receives the new
// connection's handle.
int32_t OpenController(int32_t link_type, const char* connect_string, void** handle_out);
// The first exchange runs with timeout_ms; the connection then keeps 3000 ms.
int32_t FastOpenController(int32_t link_type, const char* connect_string, uint32_t timeout_ms, void** handle_out);
// Removes the auto-upload callback, then closes the connection.
void CloseController(ControllerConnection& connection);

// The time-out and auto-close settings are logged (log level 2 or more)
// whatever becomes of the call: format holds one %d.
void LogSetting(const char* format, uint32_t value);

}  // namespace korvan::commands
