#pragma once
// Request framing on the simulator's side: cutting received bytes into
// request frames and wrapping reply PDUs (unit, function, data) into frames.
//
// TCP framing (datagrams): the six-byte header's length field delimits each
// frame, so several frames in one datagram are taken in order and a request
// with an unknown function can still be answered with an exception. A frame
// cut short at the end of a datagram is dropped with the datagram.
// RTU framing (byte streams): a request's length follows from its function
// code; a frame that fails its CRC costs one byte and the hunt goes on. A
// request with an unknown function is found only when it arrives whole (it
// ends where its CRC first matches), so that it can be refused.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/engine/protocol.h"

namespace korvan::sim {

// One complete frame taken apart.
struct FrameView {
  std::span<const uint8_t> pdu;  // unit, function, data
  uint16_t transaction = 0;      // TCP framing only: echoed in the reply
  uint16_t protocol = 0;
};

// False when the bytes are not one well-formed frame (short, header length
// disagreeing with the size, CRC mismatch).
bool ParseFrame(Framing framing, std::span<const uint8_t> frame, FrameView* out);

// Appends the framed PDU to out.
void AppendFrame(Framing framing, std::span<const uint8_t> pdu, uint16_t transaction, uint16_t protocol,
                 std::vector<uint8_t>* out);

// Bytes in, whole request frames out.
class FrameReader {
 public:
  virtual ~FrameReader() = default;
  virtual void Push(std::span<const uint8_t> bytes) = 0;
  // Moves the next complete frame into frame; false when none is complete.
  virtual bool Next(std::vector<uint8_t>* frame) = 0;
  // Forgets a partial frame (a datagram transport calls it per datagram).
  virtual void Reset() = 0;
  virtual size_t pending() const = 0;
};

std::unique_ptr<FrameReader> MakeFrameReader(Framing framing);

}  // namespace korvan::sim
