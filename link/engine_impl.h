#pragma once
// Internals shared by the engine's source files (receive side, request side).
#include <cstdint>

#include "link/link_engine.h"

namespace korvan::link {

struct LinkEngine::Impl {
  // Bytes in front of the PDU (TCP application header) and behind it (CRC).
  static uint32_t HeaderSize(const LinkEngine& e) { return e.framing_ == kFramingTcp ? 6 : 0; }
  static uint32_t TrailerSize(const LinkEngine& e) { return e.framing_ == kFramingRtu ? 2 : 0; }

  // Receive side (receive.cpp).
  static void Step(LinkEngine& e, uint8_t byte);
  static void CheckFrame(LinkEngine& e);
  static void Offer(LinkEngine& e, const uint8_t* pdu, uint32_t length);
  static void Discard(LinkEngine& e, int32_t code);

  // Request side (request.cpp).
  // The transmit buffer's PDU area for a PDU of pdu_length bytes; nullptr when
  // the framed request would not fit.
  static uint8_t* PduArea(LinkEngine& e, uint32_t pdu_length);
  // Frames the PDU built in PduArea: CRC or TCP header, transmit length.
  static void Seal(LinkEngine& e, uint32_t pdu_length);
  // Sends the framed request and waits, with doubling waits, until a reply
  // is accepted and evaluates to 0 (the state is then received and the reply
  // buffer holds it: read it, then Release) or the request fails (state idle).
  static int32_t Exchange(LinkEngine& e, uint64_t key, uint32_t total_wait);
  static bool EndWait(LinkEngine& e, uint64_t key);
  static int32_t Evaluate(const LinkEngine& e, uint64_t key);
  static void Release(LinkEngine& e);
  static const uint8_t* ReplyPdu(const LinkEngine& e) { return e.reply_ + HeaderSize(e); }
};

}  // namespace korvan::link
