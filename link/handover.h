#pragma once
// The word that hands a reply from the receive thread to the requester.
//
// The state and the outstanding request's match key share one atomic word, so
// the receive side judges a frame against exactly the request it will hand the
// reply to: it reads the word, compares the frame with the key in it, and
// claims the reply buffer with a compare-exchange from that very value. A
// requester that has moved on has changed the word, and the claim fails.
//
//   idle -> waiting          requester, before each sending
//   waiting -> idle          requester, when its wait ends without a reply
//   waiting -> copying       receive side, claiming the reply buffer
//   copying -> received      receive side, once the reply is in place
//   received -> idle         requester, once it has read the reply
//
// A requester whose wait ends while the state is copying waits for received:
// the reply arrived in time for this sending and belongs to it.
#include <cstdint>

namespace korvan::link::handover {

inline constexpr uint64_t kIdle = 0;
inline constexpr uint64_t kWaiting = 1;
inline constexpr uint64_t kCopying = 2;
inline constexpr uint64_t kReceived = 3;

// Bits 0-7 state, 8-15 function, 16-31 command number, 32-47 sequence number
// (the last two only for command messages).
inline constexpr uint64_t Key(uint8_t function, uint16_t command = 0, uint16_t sequence = 0) {
  return (static_cast<uint64_t>(function) << 8) | (static_cast<uint64_t>(command) << 16) |
         (static_cast<uint64_t>(sequence) << 32);
}
inline constexpr uint64_t With(uint64_t word, uint64_t state) { return (word & ~uint64_t{0xFF}) | state; }
inline constexpr uint64_t StateOf(uint64_t word) { return word & 0xFF; }
inline constexpr uint8_t FunctionOf(uint64_t word) { return static_cast<uint8_t>(word >> 8); }
inline constexpr uint16_t CommandOf(uint64_t word) { return static_cast<uint16_t>(word >> 16); }
inline constexpr uint16_t SequenceOf(uint64_t word) { return static_cast<uint16_t>(word >> 32); }

}  // namespace korvan::link::handover
