#pragma once
// The edge of the C interface: no exception crosses it, nothing runs before
// the library's start-up has succeeded, and it is the one place where an
// application's handle becomes a connection. An exported function is a few
// lines: check its arguments, call the service.
//
//   KVN_API int32_t KVN_Stop(KVN_HANDLE handle) {
//     return api::WithConnection(handle, [&](ControllerConnection& c) {
//       return commands::CmdPlain(c, commands::kCmdStop);
//     });
//   }
#include <cstdint>

#include "connection/connection.h"
#include "frame/error_codes.h"
#include "frame/library_state.h"
#include "frame/log.h"

namespace korvan::api {

using connection::ControllerConnection;

// Returned by exported functions while the library is not ready (its
// start-up failed): the OS refused something it needs.
inline constexpr int32_t kErrNotReady = kErrOs;

// Runs body() and returns its result; `failed` when the library is not ready
// or body throws. The layers below let std::bad_alloc rise to here rather
// than catch it each on its own: running out of memory anywhere in a call
// becomes 20006 (or the accessor's `failed` value) at this one place.
template <typename R, typename Body>
R Guard(R failed, Body body) noexcept {
  if (!frame::LibraryReady()) return failed;
  try {
    return body();
  } catch (...) {
    return failed;
  }
}

// Guard() for the families that write "NAME err:CODE" to the diagnostic log
// when a call fails.
template <typename Body>
int32_t GuardLogged(const char* name, Body body) noexcept {
  const int32_t rc = Guard(kErrNotReady, body);
  if (rc != kOk) frame::WriteLog("%s err:%d\n", name, rc);
  return rc;
}

// Runs fn(connection) with the live, open connection behind handle pinned for
// the call (a close or reclaim meanwhile cannot free it); `invalid` when the
// handle names none. For the accessors that return a value of their own.
template <typename R, typename Fn>
R WithConnectionOr(R invalid, void* handle, Fn fn) noexcept {
  return Guard(invalid, [&]() -> R {
    const connection::ConnectionRef c = connection::AcquireConnection(handle);
    if (!c) return invalid;
    return fn(*c);
  });
}

// The same for functions that return an error code: 20009 for a handle that
// names no open connection.
template <typename Fn>
int32_t WithConnection(void* handle, Fn fn) noexcept {
  return Guard(kErrNotReady, [&]() -> int32_t {
    const connection::ConnectionRef c = connection::AcquireConnection(handle);
    if (!c) return kErrInvalidHandle;
    return fn(*c);
  });
}

// WithConnection() for the families that log their failures.
template <typename Fn>
int32_t WithConnectionLogged(const char* name, void* handle, Fn fn) noexcept {
  const int32_t rc = WithConnection(handle, fn);
  if (rc != kOk) frame::WriteLog("%s err:%d\n", name, rc);
  return rc;
}

}  // namespace korvan::api
