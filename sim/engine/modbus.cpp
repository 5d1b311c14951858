/*
 * Serves the six standard Modbus functions against the controller's coil and holding-register
 * memory. HandleModbus filters the function, then the quantity and form, then the address range,
 * and writes nothing until all checks pass. Refusals use Exception, which builds the error reply
 * and returns its code. Write replies use Echo, which copies back the first six bytes.
 */
#include "sim/engine/modbus.h"

#include "platform/byte_order.h"
#include "sim/engine/protocol.h"

namespace korvan::sim {
namespace {

// Builds unit, function with the 0x80 bit, and the code, then returns the code so callers can
// return it directly.
uint8_t Exception(std::span<const uint8_t> pdu, uint8_t code, std::vector<uint8_t>* reply) {
  reply->assign({pdu[0], static_cast<uint8_t>(pdu[1] | kFnException), code});
  return code;
}

// Copies unit, function, address and the second field, as the write replies require. This needs a
// PDU of at least 6 bytes, which is checked before any write case.
void Echo(std::span<const uint8_t> pdu, std::vector<uint8_t>* reply) { reply->assign(pdu.begin(), pdu.begin() + 6); }

}  // namespace

uint8_t HandleModbus(ControllerMemory& memory, std::span<const uint8_t> pdu, std::vector<uint8_t>* reply) {
  // Reads byte 1 without a size check. HandleFrame passes only PDUs of 2 or more bytes.
  const uint8_t function = pdu[1];
  switch (function) {
    case kFnReadCoils:
    case kFnReadRegisters:
    case kFnWriteCoil:
    case kFnWriteRegister:
    case kFnWriteCoils:
    case kFnWriteRegisters:
      break;
    default:
      // An unknown function is refused before any length check, so even a 2-byte PDU gets
      // exception 1.
      return Exception(pdu, kExceptionIllegalFunction, reply);
  }
  if (pdu.size() < 6) return Exception(pdu, kExceptionIllegalValue, reply);
  const uint16_t address = LoadBe16(&pdu[2]);
  const uint16_t second = LoadBe16(&pdu[4]);  // quantity, or the value to write

  switch (function) {
    case kFnReadCoils: {
      if (second < 1 || second > kMaxReadCoils) return Exception(pdu, kExceptionIllegalValue, reply);
      if (!memory.CoilsInRange(address, second)) return Exception(pdu, kExceptionIllegalAddress, reply);
      // Rounds up to whole bytes, so 10 coils need 2 bytes.
      const size_t count = (second + 7u) / 8u;
      reply->assign(3 + count, 0);
      (*reply)[0] = pdu[0];
      (*reply)[1] = function;
      (*reply)[2] = static_cast<uint8_t>(count);
      // Coils are packed low bit first. Coil address + 9 goes to byte 1, bit 1.
      for (uint32_t i = 0; i < second; ++i)
        if (memory.coil(address + i)) (*reply)[3 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      return 0;
    }
    case kFnReadRegisters: {
      if (second < 1 || second > kMaxReadRegisters) return Exception(pdu, kExceptionIllegalValue, reply);
      if (!memory.RegistersInRange(address, second)) return Exception(pdu, kExceptionIllegalAddress, reply);
      // Two big-endian bytes per register. At most 125 registers keeps the byte count at 250,
      // which fits its single byte.
      reply->assign(3 + 2u * second, 0);
      (*reply)[0] = pdu[0];
      (*reply)[1] = function;
      (*reply)[2] = static_cast<uint8_t>(2 * second);
      for (uint32_t i = 0; i < second; ++i) StoreBe16(&(*reply)[3 + 2 * i], memory.holding(address + i));
      return 0;
    }
    case kFnWriteCoil: {
      // Only 0xFF00 (on) and 0x0000 (off) are valid. Any other value is exception 3.
      if (second != 0xFF00 && second != 0x0000) return Exception(pdu, kExceptionIllegalValue, reply);
      if (!memory.CoilsInRange(address, 1)) return Exception(pdu, kExceptionIllegalAddress, reply);
      memory.set_coil(address, second == 0xFF00);
      Echo(pdu, reply);
      return 0;
    }
    case kFnWriteRegister: {
      if (!memory.RegistersInRange(address, 1)) return Exception(pdu, kExceptionIllegalAddress, reply);
      memory.set_holding(address, second);
      Echo(pdu, reply);
      return 0;
    }
    case kFnWriteCoils: {
      const size_t count = (second + 7u) / 8u;
      // The count byte must equal the rounded-up coil bytes, and that many data bytes must follow
      // from offset 7. For example, 10 coils need count 2 and a PDU of at least 9 bytes.
      if (second < 1 || second > kMaxWriteCoils || pdu.size() < 7 || pdu[6] != count || pdu.size() < 7 + count)
        return Exception(pdu, kExceptionIllegalValue, reply);
      if (!memory.CoilsInRange(address, second)) return Exception(pdu, kExceptionIllegalAddress, reply);
      for (uint32_t i = 0; i < second; ++i) memory.set_coil(address + i, (pdu[7 + i / 8] >> (i % 8)) & 1);
      Echo(pdu, reply);
      return 0;
    }
    // Reached only for function 0x10, since the first switch lets no other through.
    default: {  // kFnWriteRegisters
      // Two bytes per register, so 3 registers need a count byte of 6.
      const size_t count = 2u * second;
      if (second < 1 || second > kMaxWriteRegisters || pdu.size() < 7 || pdu[6] != count || pdu.size() < 7 + count)
        return Exception(pdu, kExceptionIllegalValue, reply);
      if (!memory.RegistersInRange(address, second)) return Exception(pdu, kExceptionIllegalAddress, reply);
      // Values are big-endian and start at offset 7. The echo returns address and quantity.
      for (uint32_t i = 0; i < second; ++i) memory.set_holding(address + i, LoadBe16(&pdu[7 + 2 * i]));
      Echo(pdu, reply);
      return 0;
    }
  }
}

}  // namespace korvan::sim
