/*
 * Reads and writes controller memory: Modbus 0x bits and 4x registers, 32-bit values as integers
 * or floats, register areas by name and width, and float arrays by name. Each entry resolves the
 * handle with WithConnection and passes its arguments unchanged to one commands function. No entry
 * here checks its pointers; any checking is left to the commands layer.
 */
#include "api/boundary.h"
#include "commands/memory.h"
#include "korvan.h"

using korvan::kErrBadArgument;
using korvan::kErrInvalidHandle;
using korvan::api::ControllerConnection;
using korvan::api::WithConnection;
namespace cmd = korvan::commands;

extern "C" {

KVN_API int32_t KVN_Modbus_Get0x(KVN_HANDLE handle, uint16_t start, uint16_t count, uint8_t* bits) {
  // Both start and count are 16-bit, so one call can name at most 65535 items.
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ModbusGet0x(c, start, count, bits); });
}

KVN_API int32_t KVN_Modbus_Set0x(KVN_HANDLE handle, uint16_t start, uint16_t count, const uint8_t* bits) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ModbusSet0x(c, start, count, bits); });
}

KVN_API int32_t KVN_Modbus_Get4x(KVN_HANDLE handle, uint16_t start, uint16_t count, uint16_t* registers) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ModbusGet4x(c, start, count, registers); });
}

KVN_API int32_t KVN_Modbus_Set4x(KVN_HANDLE handle, uint16_t start, uint16_t count, const uint16_t* registers) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ModbusSet4x(c, start, count, registers); });
}

KVN_API int32_t KVN_Modbus_GetLong(KVN_HANDLE handle, uint16_t start, uint16_t count, int32_t* values) {
  // The type of values selects the int32_t overload of ModbusGet32, while KVN_Modbus_GetIEEE calls
  // the same name with float.
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ModbusGet32(c, start, count, values); });
}

KVN_API int32_t KVN_Modbus_GetIEEE(KVN_HANDLE handle, uint16_t start, uint16_t count, float* values) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ModbusGet32(c, start, count, values); });
}

KVN_API int32_t KVN_Modbus_SetLong(KVN_HANDLE handle, uint16_t start, uint16_t count, const int32_t* values) {
  // The same overload rule applies to ModbusSet32: int32_t here and float in KVN_Modbus_SetIEEE.
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ModbusSet32(c, start, count, values); });
}

KVN_API int32_t KVN_Modbus_SetIEEE(KVN_HANDLE handle, uint16_t start, uint16_t count, const float* values) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ModbusSet32(c, start, count, values); });
}

KVN_API int32_t KVN_RegisterRead(KVN_HANDLE handle, const char* area, uint8_t width, uint32_t start, uint16_t count,
                                 uint8_t* buffer) {
  // The start address is 32-bit but count is 16-bit, so one call moves at most 65535 items, at any
  // address.
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::RegisterRead(c, area, width, start, count, buffer); });
}

KVN_API int32_t KVN_RegisterWrite(KVN_HANDLE handle, const char* area, uint8_t width, uint32_t start,
                                  uint16_t count, const uint8_t* buffer) {
  return WithConnection(handle,
              [&](ControllerConnection& c) { return cmd::RegisterWrite(c, area, width, start, count, buffer); });
}

KVN_API int32_t KVN_ArrayReadf(KVN_HANDLE handle, const char* name, uint32_t first, uint32_t count, float* values) {
  // Here both first and count are 32-bit, unlike the 16-bit Modbus ranges.
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ArrayReadf(c, name, first, count, values); });
}

KVN_API int32_t KVN_ArrayWritef(KVN_HANDLE handle, const char* name, uint32_t first, uint32_t count,
                                const float* values) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::ArrayWritef(c, name, first, count, values); });
}

}  // extern "C"
