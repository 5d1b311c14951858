// Serial defaults, serial open and search, unit identifiers and the connect
// secure identifier.
#include "api/boundary.h"
#include "commands/connect_secure_id.h"
#include "commands/serial_line.h"
#include "connection/serial/serial_settings.h"
#include "korvan.h"

using korvan::api::ControllerConnection;
using korvan::api::Guard;
using korvan::api::kErrNotReady;
using korvan::api::WithConnection;
namespace cmd = korvan::commands;
namespace conn = korvan::connection;

extern "C" {

// Only process-wide defaults change, and there is no handle to look up. Guard returns kErrNotReady
// when the library is not ready or the setter throws.
KVN_API int32_t KVN_SetComDefaultBaud(uint32_t baud, uint32_t data_bits, uint32_t parity, uint32_t stop_bits) {
  return Guard(kErrNotReady, [&] {
    (void)data_bits;  // ports always use 8 data bits
    conn::SetSerialDefaultLine(baud, parity, stop_bits);
    return korvan::kOk;
  });
}

// Like the line defaults, this sets a process-wide value for serial connections opened later and
// leaves open ones alone.
KVN_API int32_t KVN_SetComDefaultID(uint32_t unit) {
  return Guard(kErrNotReady, [&] {
    conn::SetSerialDefaultUnit(unit);
    return korvan::kOk;
  });
}

// The identifier is kept globally, not per handle, so every later specification query on any
// connection carries it.
KVN_API int32_t KVN_SetConnectSecureID(uint32_t id) {
  return Guard(kErrNotReady, [&] {
    cmd::SetConnectSecureId(id);
    return korvan::kOk;
  });
}

// WithConnection returns 20009 for a handle that names no open connection, before the command sees
// the unit.
KVN_API int32_t KVN_SetComCurID(KVN_HANDLE handle, uint32_t unit) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::SetCurrentUnit(c, unit); });
}

KVN_API int32_t KVN_TempModBaud(KVN_HANDLE handle, uint32_t baud) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::TempModBaud(c, baud); });
}

// No handle exists yet, so Guard is used instead of WithConnection, and OpenComPort alone decides
// whether *handle is written.
KVN_API int32_t KVN_OpenCom(uint32_t port, KVN_HANDLE* handle) {
  return Guard(kErrNotReady, [&] { return cmd::OpenComPort(port, handle); });
}

KVN_API int32_t KVN_PeakCom(uint32_t port, uint32_t timeout_ms, KVN_HANDLE* handle) {
  return Guard(kErrNotReady, [&] { return cmd::PeakComPort(port, timeout_ms, handle); });
}

KVN_API int32_t KVN_SearchAndOpenCom(uint32_t first, uint32_t last, uint32_t* port, uint32_t reserved,
                                     KVN_HANDLE* handle) {
  return Guard(kErrNotReady, [&] {
    (void)reserved;
    return cmd::SearchComPorts(first, last, port, handle);
  });
}

}  // extern "C"
