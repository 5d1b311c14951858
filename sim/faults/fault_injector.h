#pragma once
// Faults on demand between a front-end and the controller: requests that
// never arrive, replies that are lost, repeated, late or sent from another
// port, silence, and push frames slipped in around replies.
//
// Deterministic: each kind of decision draws from its own stream derived from
// the seed, one draw per request or reply whether or not the fault is on, so
// the same seed and the same traffic give the same run, and switching one
// fault on does not reshuffle the others.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/engine/controller.h"
#include "sim/faults/random.h"

namespace korvan::sim {

enum class PushPlacement : uint8_t {
  kBefore,        // own datagram, ahead of the reply's
  kAfter,         // own datagram, after the reply's
  kJoinedBefore,  // the reply's datagram: push frame, then reply frame
  kJoinedAfter,   // the reply's datagram: reply frame, then push frame
};

struct PushInjection {
  uint16_t type = kPushAutoUpload;
  uint32_t value = 0;
  std::vector<uint8_t> payload;
  PushPlacement placement = PushPlacement::kBefore;
  int32_t command = -1;  // only replies to this command number; -1: any command reply
  uint32_t count = 1;    // replies to go with; 0: every one
  std::optional<uint16_t> sequence;  // fixed push sequence number (repeats); default: the controller's counter
};

struct FaultSettings {
  uint64_t seed = 1;
  uint32_t drop_first = 0;           // the first k requests never reach the controller
  double drop_fraction = 0.0;        // of requests, never reach the controller
  double drop_reply_fraction = 0.0;  // of replies, lost after the controller acted
  double duplicate_fraction = 0.0;   // of replies, sent twice
  uint32_t delay_ms = 0;             // every reply datagram waits this long
  uint32_t delay_jitter_ms = 0;      // plus up to this much, drawn per reply
  double other_port_fraction = 0.0;  // of replies, sent from the front-end's second port
  bool silent = false;               // no request reaches the controller while set
  // A scripted silence: begins with request number silent_from (counted from
  // 1; 0 for none) and lasts silent_requests requests and/or silent_ms ms
  // from its first ignored request, whichever ends first; neither: for good.
  uint32_t silent_from = 0;
  uint32_t silent_requests = 0;
  uint32_t silent_ms = 0;
  std::vector<PushInjection> pushes;
  // Pushes the controller sends on its own (cyclic data, auto-upload) go
  // out only inside the datagram of the next reply to their host (on a
  // serial line: written together with it).
  bool join_pushes = false;
  // Serial line faults, on the bytes a byte-stream front-end sends (each
  // reply or push as it goes out):
  uint32_t lose_byte_first = 0;       // the first K sendings lose one byte at a random place
  double lose_byte_fraction = 0.0;    // of sendings lose one byte
  uint32_t corrupt_crc_first = 0;     // the first K sendings carry a wrong CRC
  double corrupt_crc_fraction = 0.0;  // of sendings carry a wrong CRC
  uint32_t noise_bytes = 0;           // random bytes before each sending, never a frame start
  uint32_t trickle_ms = 0;            // bytes go out one at a time, this far apart
};

// One datagram to send.
struct Datagram {
  std::vector<uint8_t> bytes;
  uint32_t delay_ms = 0;
  bool other_port = false;
};

class FaultInjector {
 public:
  explicit FaultInjector(const FaultSettings& settings = {});

  // Replaces every setting and starts the counts and random streams afresh.
  void Configure(const FaultSettings& settings);
  FaultSettings settings() const;
  bool join_pushes() const;
  void SetSilent(bool silent);
  void AddPush(const PushInjection& push);

  // The controller's admission check: false drops the request.
  bool Admit(const RequestInfo& request);
  Controller::AdmitFn AdmitFn() {
    return [this](const RequestInfo& request) { return Admit(request); };
  }

  // The datagrams that carry an exchange's reply, in sending order, with the
  // faults applied; note (may be null) receives a short account for logs.
  void Shape(Controller& controller, const Exchange& exchange, std::vector<Datagram>* out, std::string* note);

  // The serial line faults on bytes about to go out of a byte-stream
  // front-end; unit is the controller's (noise never holds it, nor 0xFE, so
  // a receiver hunting for a frame start skips all of it). Appends to note.
  void ShapeLine(uint8_t unit, std::vector<uint8_t>* bytes, std::string* note);

 private:
  bool SilencedLocked();

  mutable std::mutex mutex_;
  FaultSettings settings_;
  uint64_t requests_ = 0;
  uint64_t silenced_ = 0;
  bool silence_started_ = false;
  uint32_t silence_start_tick_ = 0;
  SeededRandom drop_random_;
  SeededRandom reply_drop_random_;
  SeededRandom duplicate_random_;
  SeededRandom delay_random_;
  SeededRandom port_random_;
  uint64_t line_sendings_ = 0;
  SeededRandom lose_byte_random_;
  SeededRandom crc_random_;
  SeededRandom noise_random_;
};

}  // namespace korvan::sim
