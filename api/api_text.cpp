/*
 * Exports the controller's command-line functions. Each one runs inside WithConnection, so the
 * handle is resolved and pinned first, then pointer arguments are checked, then the matching
 * command does the exchange. As a result, an unknown handle gives 20009 even when the arguments
 * are also bad; KVN_Lock is the one exception. Exceptions from the commands become kErrNotReady at
 * the Guard inside WithConnection.
 */
#include <cstring>

#include "api/boundary.h"
#include "commands/text_command.h"
#include "korvan.h"

using korvan::kErrBadArgument;
using korvan::kErrInvalidHandle;
using korvan::kOk;
using korvan::api::ControllerConnection;
using korvan::api::WithConnection;
namespace cmd = korvan::commands;

extern "C" {

KVN_API int32_t KVN_Execute(KVN_HANDLE handle, const char* command, uint32_t timeout_ms, char* response,
                            uint32_t capacity) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    // A null response is allowed only when capacity is 0, so a caller may discard the output. Any
    // non-zero capacity needs a buffer.
    if (!command || (capacity > 0 && !response)) return kErrBadArgument;
    return cmd::Execute(c, command, timeout_ms, response, capacity);
  });
}

KVN_API int32_t KVN_ExecuteNoAck(KVN_HANDLE handle, const char* command, uint32_t timeout_ms) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    // Nothing is read back, so only the command text needs to be present.
    if (!command) return kErrBadArgument;
    return cmd::ExecuteNoAck(c, command, timeout_ms);
  });
}

KVN_API int32_t KVN_ExecuteWaitDown(KVN_HANDLE handle, uint32_t timeout_ms) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ExecuteWaitDown(c, timeout_ms); });
}

KVN_API int32_t KVN_ExecuteGetReceive(KVN_HANDLE handle, char* buffer, uint32_t capacity, uint32_t* length,
                                      uint8_t* idle) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    // length is always written by the command and must not be null. idle is passed through
    // unchecked because the header allows it to be null.
    if (!length || (capacity > 0 && !buffer)) return kErrBadArgument;
    return cmd::ExecuteGetReceive(c, buffer, capacity, length, idle);
  });
}

// The return type is unsigned, so the handle error is cast into the same range as a free-space
// count. A value of 0 means the query itself failed.
KVN_API uint32_t KVN_ExecuteGetRemainBuffSpace(KVN_HANDLE handle) {
  // 20009 as the value: what callers test for.
  return korvan::api::WithConnectionOr(static_cast<uint32_t>(kErrInvalidHandle), handle,
                                       [&](ControllerConnection& c) { return cmd::ExecuteGetRemainBuffSpace(c); });
}

KVN_API int32_t KVN_DirectCommand(KVN_HANDLE handle, const char* command, char* response, uint32_t capacity) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    // This uses the same rule as KVN_Execute: a null response passes only together with capacity
    // 0.
    if (!command || (capacity > 0 && !response)) return kErrBadArgument;
    return cmd::DirectCommand(c, command, response, capacity);
  });
}

KVN_API int32_t KVN_GlobalVarGet(KVN_HANDLE handle, const char* name, float* value) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    // Both pointers are required because the parsed number is always stored into value.
    if (!name || !value) return kErrBadArgument;
    return cmd::GlobalVarGet(c, name, value);
  });
}

KVN_API int32_t KVN_GlobalArrayGet(KVN_HANDLE handle, const char* name, int32_t index, float* value) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    if (!name || !value) return kErrBadArgument;
    return cmd::GlobalArrayGet(c, name, index, value);
  });
}

KVN_API int32_t KVN_Lock(KVN_HANDLE handle, const char* password) {
  // The password is looked at before the handle.
  if (!cmd::PasswordFits(password)) return kErrBadArgument;
  // Here the password check runs outside Guard, so it takes effect even before the library-ready
  // test.
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::Lock(c, password); });
}

KVN_API int32_t KVN_UnLock(KVN_HANDLE handle, const char* password) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    // Unlike KVN_Lock, the handle is resolved first, so an invalid handle gives 20009 even when
    // the password is too long.
    if (!cmd::PasswordFits(password)) return kErrBadArgument;
    return cmd::UnLock(c, password);
  });
}

KVN_API int32_t KVN_MultiLineN(KVN_HANDLE handle, int32_t mode, int32_t flags, int32_t rows, int32_t columns,
                               const int32_t* column_ids, const void* values, int32_t* out) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    return cmd::MultiLineN(c, mode, flags, rows, columns, column_ids, values, out);
  });
}

KVN_API int32_t KVN_Signal_BasicP(KVN_HANDLE handle) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    // The semaphore call reports no status, so once the handle resolves the result is always kOk.
    // A failure can only surface as an exception caught by the Guard.
    cmd::SignalBasicP(c);
    return kOk;
  });
}

KVN_API int32_t KVN_Signal_BasicV(KVN_HANDLE handle) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    cmd::SignalBasicV(c);
    return kOk;
  });
}

}  // extern "C"
