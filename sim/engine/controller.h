#pragma once
// The simulated controller: request frames in, reply and push frames out. No
// sockets and no threads of its own; front-ends feed it. Safe to call from
// several threads: its state sits behind one lock.
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/controller/state.h"
#include "sim/engine/command.h"
#include "sim/engine/protocol.h"
#include "sim/engine/statistics.h"

namespace korvan::sim {

struct ControllerConfig {
  Framing framing = Framing::kTcp;
  uint8_t unit = kDefaultUnit;
  uint32_t coil_count = 4096;
  uint32_t register_count = 4096;
};

// The parts of a request the simulator reports and faults decide on.
struct RequestInfo {
  uint8_t unit = 0;
  uint8_t function = 0;
  uint16_t command = 0;   // function 0x48
  uint16_t sequence = 0;  // function 0x48
  uint16_t length = 0;    // function 0x48: message length
  uint16_t address = 0;   // Modbus functions
  uint16_t quantity = 0;  // Modbus functions: quantity or written value
  bool is_command() const;
};

enum class Outcome : uint8_t {
  kAnswered,  // reply holds the framed reply
  kNoReply,   // handled; the command has no reply (keep-alive)
  kDropped,   // refused by the admission check, not handled
  kIgnored,   // another unit's, malformed or cut short
};

struct Exchange {
  Outcome outcome = Outcome::kIgnored;
  RequestInfo request;
  uint32_t status = 0;     // command replies
  uint8_t exception = 0;   // Modbus exception replies
  std::vector<uint8_t> reply;
  // One line for logs: the request and what became of it.
  std::string Describe() const;
};

class Controller {
 public:
  explicit Controller(const ControllerConfig& config = {});
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  Framing framing() const { return config_.framing; }
  uint8_t unit() const { return config_.unit; }

  // Decides, after the request was counted, whether the controller gets to
  // see it (faults hook in here). Called without the lock held.
  using AdmitFn = std::function<bool(const RequestInfo&)>;

  // One complete request frame in the controller's framing, from the host
  // that peer names (a front-end's token; what the controller later sends
  // on its own goes there).
  Exchange HandleFrame(std::span<const uint8_t> frame, const AdmitFn& admit = {}, uint64_t peer = 0);

  // Pushes the controller sends on its own: cyclic-upload data whose cycle
  // has come and auto-upload messages, framed and numbered (with the
  // numbering faults), in sending order.
  struct Push {
    uint64_t peer = 0;  // the host it goes to; 0: the latest sender
    std::vector<uint8_t> frame;
  };
  std::vector<Push> TakeDuePushes(uint32_t now);
  // ms from now until TakeDuePushes has something; kWaitForever when
  // nothing is planned.
  uint32_t NextPushDue(uint32_t now);

  // A framed push message (function 0x49) with the next push sequence
  // number, or with the given one; empty when the payload does not fit.
  std::vector<uint8_t> MakePushFrame(uint16_t type, uint32_t value, std::span<const uint8_t> payload);
  std::vector<uint8_t> MakePushFrame(uint16_t type, uint32_t value, std::span<const uint8_t> payload,
                                     uint16_t sequence);

  // Adds or replaces a command; unknown commands are answered 3205.
  void RegisterCommand(uint16_t command, CommandHandler handler);

  // Runs f on the state under the controller's lock; f must not call back.
  template <class F>
  auto WithState(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(state_);
  }

  Statistics& statistics() { return statistics_; }

 private:
  Exchange HandleCommand(std::span<const uint8_t> pdu, Exchange exchange, uint16_t transaction, uint16_t protocol);
  // With the lock held.
  std::vector<uint8_t> FramePush(uint16_t type, uint32_t value, std::span<const uint8_t> payload,
                                 uint16_t sequence) const;
  void QueueNumbered(uint64_t peer, uint16_t type, uint32_t value, std::span<const uint8_t> payload,
                     std::vector<Push>* out);

  const ControllerConfig config_;
  Statistics statistics_;
  std::mutex mutex_;
  ControllerState state_;
  CommandTable commands_;
};

}  // namespace korvan::sim
