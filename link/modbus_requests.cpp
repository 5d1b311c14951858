// The Modbus operations on coils and holding registers. Addresses, quantities
// and register values are big-endian on the wire, host order for the caller.
#include <cstring>

#include "frame/error_codes.h"
#include "link/bits.h"
#include "link/engine_impl.h"
#include "link/handover.h"
#include "link/link_engine.h"
#include "platform/byte_order.h"

namespace korvan::link {

// A quantity of 0 succeeds without sending anything. Once Exchange returns kOk, this side holds
// the reply buffer, so each path after it calls Release before returning.
int32_t LinkEngine::ReadCoils(uint16_t start, uint16_t quantity, uint8_t* coils_out, uint32_t total_wait) {
  if (quantity == 0) return kOk;
  if (!coils_out) return kLinkBadArgument;
  uint8_t* const pdu = Impl::PduArea(*this, 6);
  if (!pdu) return kLinkBadArgument;
  pdu[0] = unit_id();
  pdu[1] = kFnReadCoils;
  StoreBe16(pdu + 2, start);
  StoreBe16(pdu + 4, quantity);
  Impl::Seal(*this, 6);

  const int32_t rc = Impl::Exchange(*this, handover::Key(kFnReadCoils), total_wait);
  if (rc != kOk) return rc;
  const uint8_t* const r = Impl::ReplyPdu(*this);
  // Coils are packed eight per byte, so 10 coils need (10 + 7) / 8 = 2 bytes; r[2] is the byte
  // count the reply announced.
  const uint32_t bytes = (quantity + 7u) / 8u;
  if (r[2] != bytes) {
    Impl::Release(*this);
    return kLinkMismatch;
  }
  std::memcpy(coils_out, r + 3, bytes);
  // Clears the padding bits above the last coil: for 10 coils, 10 % 8 = 2 and the last byte is
  // masked with 0x03.
  if (quantity % 8 != 0) coils_out[bytes - 1] &= static_cast<uint8_t>((1u << (quantity % 8)) - 1);
  Impl::Release(*this);
  return kOk;
}

int32_t LinkEngine::ReadRegisters(uint16_t start, uint16_t quantity, uint16_t* values_out, uint32_t total_wait) {
  if (quantity == 0) return kOk;
  if (!values_out) return kLinkBadArgument;
  uint8_t* const pdu = Impl::PduArea(*this, 6);
  if (!pdu) return kLinkBadArgument;
  pdu[0] = unit_id();
  pdu[1] = kFnReadHoldingRegisters;
  StoreBe16(pdu + 2, start);
  StoreBe16(pdu + 4, quantity);
  Impl::Seal(*this, 6);

  const int32_t rc = Impl::Exchange(*this, handover::Key(kFnReadHoldingRegisters), total_wait);
  if (rc != kOk) return rc;
  const uint8_t* const r = Impl::ReplyPdu(*this);
  // Exactly the registers asked for: more would overrun the caller's array,
  // fewer would leave part of it unwritten behind a success.
  if (r[2] != 2u * quantity) {
    Impl::Release(*this);
    return kLinkMismatch;
  }
  // Each register is read big-endian from the reply data starting at r + 3 and stored in host
  // order.
  for (uint32_t i = 0; i < quantity; ++i) values_out[i] = LoadBe16(r + 3 + 2 * i);
  Impl::Release(*this);
  return kOk;
}

int32_t LinkEngine::WriteCoils(uint16_t start, uint16_t quantity, const uint8_t* coils, uint32_t total_wait) {
  if (quantity == 0) return kOk;
  if (!coils || quantity > kMaxWriteCoils) return kLinkBadArgument;
  const uint32_t bytes = (quantity + 7u) / 8u;
  // One coil goes as a 6-byte single-coil PDU. More go as unit, function, start, quantity, byte
  // count and data, so 1968 coils give 7 + 246 = 253 bytes.
  const uint32_t pdu_length = quantity == 1 ? 6 : 7 + bytes;
  uint8_t* const pdu = Impl::PduArea(*this, pdu_length);
  if (!pdu) return kLinkBadArgument;
  pdu[0] = unit_id();
  StoreBe16(pdu + 2, start);
  if (quantity == 1) {
    pdu[1] = kFnWriteSingleCoil;
    // Only bit 0 of coils[0] is sent, as 0xFF00 for on and 0x0000 for off.
    StoreBe16(pdu + 4, TestBit(coils[0], 0) == 1 ? 0xFF00 : 0x0000);
  } else {
    pdu[1] = kFnWriteMultipleCoils;
    StoreBe16(pdu + 4, quantity);
    pdu[6] = static_cast<uint8_t>(bytes);
    std::memcpy(pdu + 7, coils, bytes);
  }
  Impl::Seal(*this, pdu_length);

  // The key takes the function chosen above, so the reply must carry the single or multiple write
  // code or its exception form. The fields the reply echoes are not inspected here.
  const int32_t rc = Impl::Exchange(*this, handover::Key(pdu[1]), total_wait);
  if (rc != kOk) return rc;
  Impl::Release(*this);
  return kOk;
}

int32_t LinkEngine::WriteRegisters(uint16_t start, uint16_t quantity, const uint16_t* values, uint32_t total_wait) {
  if (quantity == 0) return kOk;
  if (!values || quantity > kMaxWriteRegisters) return kLinkBadArgument;
  // At the limit of 123 registers the byte count is 246, which still fits the single byte at
  // pdu[6].
  const uint32_t pdu_length = quantity == 1 ? 6 : 7 + 2u * quantity;
  uint8_t* const pdu = Impl::PduArea(*this, pdu_length);
  if (!pdu) return kLinkBadArgument;
  pdu[0] = unit_id();
  StoreBe16(pdu + 2, start);
  if (quantity == 1) {
    pdu[1] = kFnWriteSingleRegister;
    StoreBe16(pdu + 4, values[0]);
  } else {
    pdu[1] = kFnWriteMultipleRegisters;
    StoreBe16(pdu + 4, quantity);
    pdu[6] = static_cast<uint8_t>(2 * quantity);
    for (uint32_t i = 0; i < quantity; ++i) StoreBe16(pdu + 7 + 2 * i, values[i]);
  }
  Impl::Seal(*this, pdu_length);

  const int32_t rc = Impl::Exchange(*this, handover::Key(pdu[1]), total_wait);
  if (rc != kOk) return rc;
  Impl::Release(*this);
  return kOk;
}

}  // namespace korvan::link
