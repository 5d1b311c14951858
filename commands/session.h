#pragma once
// Opening and closing controller connections and their settings, as the
// exported open, close and time-out functions offer them. Handles are the
// application's: each function validates its own.
#include <cstdint>

namespace korvan::commands {

inline constexpr uint32_t kOpenTimeoutMs = 5000;
inline constexpr uint32_t kFastOpenLaterTimeoutMs = 3000;

// Normal open: time-out 5000 ms.
int32_t OpenController(int32_t link_type, const char* connect_string, void** handle_out);
// The first exchange runs with timeout_ms; the connection then keeps 3000 ms.
int32_t FastOpenController(int32_t link_type, const char* connect_string, uint32_t timeout_ms, void** handle_out);
int32_t CloseController(void* handle);

int32_t SetTimeOut(void* handle, uint32_t ms);
int32_t GetTimeOut(void* handle, uint32_t* ms);
int32_t SetTimeOutAutoClose(void* handle, uint32_t count);
int32_t GetTimeOutAutoClose(void* handle, uint32_t* count);
// 0 for an invalid handle.
float GetProgress(void* handle);
// 255 for an invalid handle.
uint8_t GetConnectType(void* handle);
// nullptr for an invalid handle. The text belongs to the connection.
const char* GetConnectString(void* handle);

}  // namespace korvan::commands
