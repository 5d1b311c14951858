#include "api/boundary.h"
#include "commands/session.h"
#include "korvan.h"

using korvan::api::Guard;
using korvan::api::kErrNotReady;
namespace cmd = korvan::commands;

extern "C" {

KVN_API int32_t KVN_Open(int32_t link_type, const char* connect_string, KVN_HANDLE* handle) {
  return Guard(kErrNotReady, [&] { return cmd::OpenController(link_type, connect_string, handle); });
}

KVN_API int32_t KVN_FastOpen(int32_t link_type, const char* connect_string, uint32_t timeout_ms, KVN_HANDLE* handle) {
  return Guard(kErrNotReady, [&] { return cmd::FastOpenController(link_type, connect_string, timeout_ms, handle); });
}

KVN_API int32_t KVN_Close(KVN_HANDLE handle) {
  return Guard(kErrNotReady, [&] { return cmd::CloseController(handle); });
}

KVN_API int32_t KVN_SetTimeOut(KVN_HANDLE handle, uint32_t timeout_ms) {
  return Guard(kErrNotReady, [&] { return cmd::SetTimeOut(handle, timeout_ms); });
}

KVN_API int32_t KVN_GetTimeOut(KVN_HANDLE handle, uint32_t* timeout_ms) {
  return Guard(kErrNotReady, [&] { return cmd::GetTimeOut(handle, timeout_ms); });
}

KVN_API int32_t KVN_SetTimeOutAutoClose(KVN_HANDLE handle, uint32_t count) {
  return Guard(kErrNotReady, [&] { return cmd::SetTimeOutAutoClose(handle, count); });
}

KVN_API int32_t KVN_GetTimeOutAutoClose(KVN_HANDLE handle, uint32_t* count) {
  return Guard(kErrNotReady, [&] { return cmd::GetTimeOutAutoClose(handle, count); });
}

KVN_API float KVN_GetProgress(KVN_HANDLE handle) {
  return Guard(0.0f, [&] { return cmd::GetProgress(handle); });
}

KVN_API uint8_t KVN_GetConnectType(KVN_HANDLE handle) {
  return Guard(static_cast<uint8_t>(255), [&] { return cmd::GetConnectType(handle); });
}

KVN_API const char* KVN_GetConnectString(KVN_HANDLE handle) {
  return Guard(static_cast<const char*>(nullptr), [&] { return cmd::GetConnectString(handle); });
}

}  // extern "C"
