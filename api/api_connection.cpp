// Opening and closing connections, their time-outs and accessors.
#include "api/boundary.h"
#include "commands/session.h"
#include "korvan.h"
#include "transfer/transfer_state.h"

using korvan::api::ControllerConnection;
using korvan::api::Guard;
using korvan::api::kErrNotReady;
using korvan::api::WithConnection;
using korvan::api::WithConnectionOr;
namespace cmd = korvan::commands;

extern "C" {

KVN_API int32_t KVN_Open(int32_t link_type, const char* connect_string, KVN_HANDLE* handle) {
  // This goes through Guard rather than WithConnection because there is no handle yet;
  // OpenController is what fills *handle.
  return Guard(kErrNotReady, [&] { return cmd::OpenController(link_type, connect_string, handle); });
}

// This is the same path as KVN_Open, except that timeout_ms is handed to FastOpenController.
KVN_API int32_t KVN_FastOpen(int32_t link_type, const char* connect_string, uint32_t timeout_ms, KVN_HANDLE* handle) {
  return Guard(kErrNotReady, [&] { return cmd::FastOpenController(link_type, connect_string, timeout_ms, handle); });
}

KVN_API int32_t KVN_Close(KVN_HANDLE handle) {
  return WithConnection(handle, [](ControllerConnection& c) {
    // The outcome of CloseController is not used, so the call reports kOk whenever the callback
    // runs.
    cmd::CloseController(c);
    return korvan::kOk;
  });
}

// The settings are logged whatever the handle.
KVN_API int32_t KVN_SetTimeOut(KVN_HANDLE handle, uint32_t timeout_ms) {
  return Guard(kErrNotReady, [&] {
    cmd::LogSetting("KVN_SetTimeOut(%d)\n", timeout_ms);
    // The inner WithConnection's result becomes Guard's result, so a refused handle is still
    // reported after the log line.
    return WithConnection(handle, [&](ControllerConnection& c) {
      // Only this connection's time-out changes; other open handles keep their own.
      c.set_timeout(timeout_ms);
      return korvan::kOk;
    });
  });
}

KVN_API int32_t KVN_GetTimeOut(KVN_HANDLE handle, uint32_t* timeout_ms) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    // A null output pointer is refused without touching the connection.
    if (!timeout_ms) return korvan::kErrBadArgument;
    *timeout_ms = c.timeout();
    return korvan::kOk;
  });
}

KVN_API int32_t KVN_SetTimeOutAutoClose(KVN_HANDLE handle, uint32_t count) {
  return Guard(kErrNotReady, [&] {
    cmd::LogSetting("KVN_SetTimeOutAutoClose(%d)\n", count);
    return WithConnection(handle, [&](ControllerConnection& c) {
      // auto_close_threshold is atomic, so it is stored and read back with load in
      // KVN_GetTimeOutAutoClose without any lock.
      c.auto_close_threshold.store(count);
      return korvan::kOk;
    });
  });
}

KVN_API int32_t KVN_GetTimeOutAutoClose(KVN_HANDLE handle, uint32_t* count) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    if (!count) return korvan::kErrBadArgument;
    *count = c.auto_close_threshold.load();
    return korvan::kOk;
  });
}

KVN_API float KVN_GetProgress(KVN_HANDLE handle) {
  // If the handle cannot be used, the result is 0.0. Otherwise progress is read atomically from
  // the connection's TransferState, so it can be polled from another thread.
  return WithConnectionOr(
      0.0f, handle, [](ControllerConnection& c) { return c.State<korvan::transfer::TransferState>().progress.load(); });
}

KVN_API uint8_t KVN_GetConnectType(KVN_HANDLE handle) {
  // A value of 255 is returned in place of a link type when the handle cannot be used.
  return WithConnectionOr(static_cast<uint8_t>(255), handle, [](ControllerConnection& c) { return c.link_type(); });
}

KVN_API const char* KVN_GetConnectString(KVN_HANDLE handle) {
  // A handle that cannot be used yields nullptr rather than an error code, so callers must test
  // the pointer.
  return WithConnectionOr(static_cast<const char*>(nullptr), handle,
                          [](ControllerConnection& c) { return c.connect_string(); });
}

}  // extern "C"
