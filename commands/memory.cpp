/*
 * Moves controller memory by three kinds of exchange. Modbus coil and register transactions go
 * straight to the connection. Register-area commands resolve the area name through a fixed table
 * into a code and a width. Named float-array commands carry a name and an index range. The
 * register and array functions size their data from the width and count, and refuse anything above
 * the link's payload limit before sending. They accept a reply only when its data length equals
 * the expected size exactly.
 */
#include "commands/memory.h"

#include <cstring>
#include <span>
#include <vector>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "connection/transaction.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::commands {
namespace {

// How an area's width follows from the caller's.
enum class Width : uint8_t {
  kFixed,        // always the table's
  kCallers,      // the caller's, which must be 1, 16 or 32
  k64OrElse32,   // 64 when the caller asks for 64, else 32
};

// width is used only under the kFixed rule, and read_only makes lookups for a write refuse the
// name.
struct AreaEntry {
  const char* name;
  uint8_t code;
  Width rule;
  uint8_t width;  // kFixed
  bool read_only;
};

// Tried in this order; a name matches an entry exactly, case included.
constexpr AreaEntry kAreaTable[] = {
    {"D", 8, Width::kFixed, 16, false},          {"M", 6, Width::kFixed, 1, false},
    {"V", 1, Width::kFixed, 16, false},          {"Z", 2, Width::kFixed, 16, false},
    {"S", 7, Width::kFixed, 1, false},           {"C", 9, Width::kCallers, 0, false},
    {"T", 10, Width::kCallers, 0, false},        {"X", 4, Width::kFixed, 1, true},
    {"Y", 5, Width::kFixed, 1, false},           {"VR", 254, Width::kFixed, 32, false},
    {"VR_INT", 253, Width::kFixed, 32, false},   {"DT", 17, Width::k64OrElse32, 0, false},
    {"RTSV", 250, Width::k64OrElse32, 0, false}, {"TABLE", 17, Width::kFixed, 32, false},
    {"DA", 251, Width::kFixed, 32, false},       {"AD", 252, Width::kFixed, 32, true},
};

// Values are bit-packed and rounded up to whole bytes. Width 1 with count 10 gives (10 + 7) / 8 =
// 2 bytes, and width 16 with count 3 gives 6. Even 64 x 65535 fits uint32.
uint32_t PackedBytes(uint8_t width, uint32_t count) { return (uint32_t{width} * count + 7) / 8; }

// Register-area requests: code, width, count, start.
RequestWriter AreaRequest(uint16_t command, const RegisterArea& area, uint16_t count, uint32_t start) {
  RequestWriter request(command);
  // Eight argument bytes: the area code, the resolved width rather than the caller's, the count
  // and the start address.
  request.U8(area.code).U8(area.width).U16(count).U32(start);
  return request;
}

// Float-array requests: first index and count, then values and name.
constexpr uint32_t kArrayArgumentSize = 8;

}  // namespace

int32_t LookUpRegisterArea(const char* name, uint8_t width, bool write, RegisterArea* out) {
  if (!name) return kErrBadArgument;
  for (const AreaEntry& e : kAreaTable) {
    // DT and TABLE share area code 17 and differ only in width: TABLE always sends 32, while DT
    // sends 64 or 32.
    if (std::strcmp(name, e.name) != 0) continue;
    // A write to X or AD is refused here, before any width is checked.
    if (write && e.read_only) return kErrBadArgument;
    uint8_t w = e.width;
    if (e.rule == Width::kCallers) {
      // Example: C with width 8 is refused, and C with width 16 sends 16.
      if (width != 1 && width != 16 && width != 32) return kErrBadArgument;
      w = width;
    } else if (e.rule == Width::k64OrElse32) {
      // Any other width becomes 32, so DT with width 8 sends 32 without an error.
      w = width == 64 ? 64 : 32;
    }
    *out = RegisterArea{e.code, w};
    return kOk;
  }
  // No row matched, which includes a lowercase spelling such as d.
  return kErrBadArgument;
}

int32_t ModbusGet0x(ControllerConnection& c, uint16_t start, uint16_t count, uint8_t* bits) {
  // Count 0 returns before any transaction, so the pointer is then never touched.
  if (count == 0) return kOk;
  return connection::TransactReadCoils(c, start, count, bits);
}

int32_t ModbusSet0x(ControllerConnection& c, uint16_t start, uint16_t count, const uint8_t* bits) {
  if (count == 0) return kOk;
  return connection::TransactWriteCoils(c, start, count, bits);
}

int32_t ModbusGet4x(ControllerConnection& c, uint16_t start, uint16_t count, uint16_t* registers) {
  if (count == 0) return kOk;
  return connection::TransactReadRegisters(c, start, count, registers);
}

int32_t ModbusSet4x(ControllerConnection& c, uint16_t start, uint16_t count, const uint16_t* registers) {
  if (count == 0) return kOk;
  return connection::TransactWriteRegisters(c, start, count, registers);
}

int32_t ModbusGet32(ControllerConnection& c, uint16_t start, uint16_t count, void* values) {
  if (count == 0) return kOk;
  // The null check comes after the count check, so count 0 with a null pointer still returns 0.
  if (!values) return kErrBadArgument;
  // Twice the count must still be a register quantity.
  const uint32_t quantity = 2u * count;
  // This returns kLinkBadArgument rather than kErrBadArgument. Example: count 32767 asks for 65534
  // registers, while 32768 would need 65536 and is refused.
  if (quantity > 0xFFFF) return kLinkBadArgument;
  std::vector<uint16_t> registers(quantity);
  const int32_t rc = connection::TransactReadRegisters(c, start, static_cast<uint16_t>(quantity), registers.data());
  if (rc != kOk) return rc;
  uint8_t* out = static_cast<uint8_t*>(values);
  for (uint32_t i = 0; i < count; ++i) {
    // The joined value is stored in host byte order through memcpy, so values needs no 4-byte
    // alignment.
    const uint32_t value = registers[2 * i] | (uint32_t{registers[2 * i + 1]} << 16);
    std::memcpy(out + 4 * i, &value, 4);
  }
  return kOk;
}

int32_t ModbusSet32(ControllerConnection& c, uint16_t start, uint16_t count, const void* values) {
  if (count == 0) return kOk;
  if (!values) return kErrBadArgument;
  const uint32_t quantity = 2u * count;
  if (quantity > 0xFFFF) return kLinkBadArgument;
  std::vector<uint16_t> registers(quantity);
  const uint8_t* in = static_cast<const uint8_t*>(values);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value;
    std::memcpy(&value, in + 4 * i, 4);
    // This is the reverse of ModbusGet32: the low 16 bits go to the first register of the pair,
    // the high 16 bits to the second.
    registers[2 * i] = static_cast<uint16_t>(value);
    registers[2 * i + 1] = static_cast<uint16_t>(value >> 16);
  }
  return connection::TransactWriteRegisters(c, start, static_cast<uint16_t>(quantity), registers.data());
}

int32_t RegisterRead(ControllerConnection& c, const char* area, uint8_t width, uint32_t start, uint16_t count,
                     uint8_t* buffer) {
  RegisterArea a;
  // Reads pass write as false, so the read-only X and AD areas are accepted.
  if (int32_t rc = LookUpRegisterArea(area, width, false, &a); rc != kOk) return rc;
  const uint32_t bytes = PackedBytes(a.width, count);
  // Example: width 16 takes 2 bytes per value, so a serial link allows 96 values and any other
  // link 496.
  if (bytes > PayloadLimit(c)) return kErrTooManyValues;
  // Every resolved width is non-zero, so no bytes move only when count is 0, and only then may
  // buffer be null.
  if (bytes > 0 && !buffer) return kErrBadArgument;
  Reply reply;
  if (int32_t rc = Exchange(c, AreaRequest(kCmdRegisterRead, a, count, start), reply); rc != kOk) return rc;
  const std::span<const uint8_t> data = reply.data();
  if (data.size() != bytes) return kErrReplyTooLarge;
  if (bytes) std::memcpy(buffer, data.data(), bytes);
  return kOk;
}

int32_t RegisterWrite(ControllerConnection& c, const char* area, uint8_t width, uint32_t start, uint16_t count,
                      const uint8_t* buffer) {
  RegisterArea a;
  if (int32_t rc = LookUpRegisterArea(area, width, true, &a); rc != kOk) return rc;
  const uint32_t bytes = PackedBytes(a.width, count);
  if (bytes > PayloadLimit(c)) return kErrTooManyValues;
  if (bytes > 0 && !buffer) return kErrBadArgument;
  RequestWriter request = AreaRequest(kCmdRegisterWrite, a, count, start);
  // The packed values follow the eight area bytes, at most 6 + 8 + 992 = 1006 bytes in all.
  request.Bytes({buffer, bytes});
  Reply reply;
  return Exchange(c, request, reply);
}

int32_t ArrayReadf(ControllerConnection& c, const char* name, uint32_t first, uint32_t count, float* values) {
  if (!name || !values) return kErrBadArgument;
  // The product is taken in 64 bits, so a huge count cannot wrap past the check. Example: 248
  // floats (992 bytes) pass on a non-serial link and 249 do not; a serial link takes 48.
  if (uint64_t{count} * 4 > PayloadLimit(c)) return kErrTooManyValues;
  // A name that would not fit the message is refused, never cut.
  const size_t name_length = std::strlen(name);
  // The name and its zero must fit the 2040-byte limit after the eight index and count bytes, so
  // names of up to 2031 characters pass.
  if (name_length + 1 > kMaxExchangeArgument - kArrayArgumentSize) return kErrBadArgument;
  RequestWriter request(kCmdArrayRead);
  request.U32(first).U32(count).Text(name);
  Reply reply;
  if (int32_t rc = Exchange(c, request, reply); rc != kOk) return rc;
  // Never more than the reply holds, and never fewer values than asked
  // reported as all of them.
  const std::span<const uint8_t> data = reply.data();
  if (data.size() != 4 * size_t{count}) return kErrReplyTooLarge;
  for (uint32_t i = 0; i < count; ++i) values[i] = LoadLeF32(data.data() + 4 * i);
  return kOk;
}

int32_t ArrayWritef(ControllerConnection& c, const char* name, uint32_t first, uint32_t count, const float* values) {
  if (!name || !values) return kErrBadArgument;
  if (uint64_t{count} * 4 > PayloadLimit(c)) return kErrTooManyValues;
  const size_t name_length = std::strlen(name);
  // Writes use the 2044-byte limit and count the values too. With 248 floats the name may have up
  // to 2044 - 8 - 992 - 1 = 1043 characters.
  if (kArrayArgumentSize + 4 * size_t{count} + name_length + 1 > kMaxBytesArgument) return kErrBadArgument;
  // The values come before the name.
  RequestWriter request(kCmdArrayWrite);
  request.U32(first).U32(count);
  for (uint32_t i = 0; i < count; ++i) request.F32(values[i]);
  request.Text(name);
  Reply reply;
  return Exchange(c, request, reply);
}

}  // namespace korvan::commands
