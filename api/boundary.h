#pragma once
// The edge of the C interface: no exception crosses it, and nothing runs
// before the library's start-up has succeeded.
#include <cstdint>

#include "frame/error_codes.h"
#include "frame/log.h"
#include "frame/library_state.h"

namespace korvan::api {

// Returned by exported functions while the library is not ready (its
// start-up failed): the OS refused something it needs.
inline constexpr int32_t kErrNotReady = kErrOs;

// Runs body() and returns its result; `failed` when the library is not ready
// or body throws.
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

}  // namespace korvan::api
