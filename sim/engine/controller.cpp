/*
 * Turns one request frame into an Exchange and builds the controller's own push frames.
 * HandleFrame parses the framing, filters by unit, reads the request fields, counts them and runs
 * the admission check. It then passes commands (function 0x48) to HandleCommand and every other
 * function to HandleModbus; any rejection returns early with the outcome reached so far.
 * ControllerState and the command table are touched only under mutex_, which is not held during
 * parsing or the admission call. TakeDuePushes and NextPushDue work as a polling pair: a front-end
 * asks how long to wait, then collects whatever has become due.
 */
#include "sim/engine/controller.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/byte_order.h"
#include "platform/tick.h"
#include "sim/controller/auto_upload.h"
#include "sim/controller/command_line.h"
#include "sim/controller/cyclic_upload.h"
#include "sim/controller/memory_commands.h"
#include "sim/controller/packages.h"
#include "sim/controller/serial_line.h"
#include "sim/controller/storage_commands.h"
#include "sim/controller/system_commands.h"
#include "sim/engine/framing.h"
#include "sim/engine/modbus.h"

namespace korvan::sim {
namespace {

// A handler that throws is a simulator bug; the host still gets an answer.
constexpr uint32_t kStatusInternal = 20001;

// Compares through a signed difference, so it holds across the 32-bit wrap of the tick counter.
// For example, now 5 against tick 0xFFFFFFF0 gives a difference of 21, which counts as reached.
bool Reached(uint32_t now, uint32_t tick) { return static_cast<int32_t>(now - tick) >= 0; }

}  // namespace

bool RequestInfo::is_command() const { return function == kFnCommand; }

std::string Exchange::Describe() const {
  char line[160];
  int n = 0;
  // Catches exchanges returned before the PDU was read, whose request fields are still zero, and
  // also ignored frames whose function byte is 0.
  if (request.function == 0 && outcome == Outcome::kIgnored) return "ignored: not a request frame";
  // Command requests report their little-endian header fields. Modbus requests report address and
  // quantity, which stay 0 when the PDU was too short to hold them.
  if (request.is_command())
    n = std::snprintf(line, sizeof line, "unit %u cmd %u seq %u len %u", request.unit, request.command,
                      request.sequence, request.length);
  else
    n = std::snprintf(line, sizeof line, "unit %u fn %u addr %u qty %u", request.unit, request.function,
                      request.address, request.quantity);
  std::string text(line, static_cast<size_t>(n));
  switch (outcome) {
    case Outcome::kAnswered:
      // For commands the status is the result, even when it is a failure status. Modbus replies
      // report either the exception code or the reply size.
      if (request.is_command())
        n = std::snprintf(line, sizeof line, " -> status %u, %zu bytes", status, reply.size());
      else if (exception != 0)
        n = std::snprintf(line, sizeof line, " -> exception %u", exception);
      else
        n = std::snprintf(line, sizeof line, " -> ok, %zu bytes", reply.size());
      text.append(line, static_cast<size_t>(n));
      break;
    case Outcome::kNoReply:
      text += " -> no reply";
      break;
    case Outcome::kDropped:
      text += " -> dropped";
      break;
    case Outcome::kIgnored:
      text += " -> ignored";
      break;
  }
  return text;
}

// The coil and register areas are sized from the config before any command group is registered.
// Each Register* call fills the same table in turn.
Controller::Controller(const ControllerConfig& config)
    : config_(config), state_(config.coil_count, config.register_count) {
  RegisterSystemCommands(commands_);
  RegisterPackageCommands(commands_);
  RegisterCommandLineCommands(commands_);
  RegisterMemoryCommands(commands_);
  RegisterSerialLineCommands(commands_);
  RegisterCyclicUploadCommands(commands_);
  RegisterThreeFileCommands(commands_);
  RegisterControllerFileCommands(commands_);
  RegisterRamFileCommands(commands_);
  RegisterFirmwareCommands(commands_);
}

// Takes the lock because handlers are looked up under it in HandleCommand, so a command can be
// replaced while frames are being handled.
void Controller::RegisterCommand(uint16_t command, CommandHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.Register(command, std::move(handler));
}

Exchange Controller::HandleFrame(std::span<const uint8_t> frame, const AdmitFn& admit, uint64_t peer) {
  Exchange exchange;
  FrameView view;
  // A PDU needs at least the unit and function bytes. Frames failing the framing check count as
  // ignored and keep Outcome::kIgnored.
  if (!ParseFrame(config_.framing, frame, &view) || view.pdu.size() < 2) {
    statistics_.CountIgnored();
    return exchange;
  }
  std::span<const uint8_t> pdu = view.pdu;
  RequestInfo& request = exchange.request;
  request.unit = pdu[0];
  request.function = pdu[1];
  // Only this controller's unit or the kAnyUnit address is served. Anything else is ignored
  // without a reply.
  if (request.unit != config_.unit && request.unit != kAnyUnit) {
    statistics_.CountIgnored();
    return exchange;
  }

  if (request.is_command()) {
    // The six command-header bytes must follow unit and function before length, command and
    // sequence can be read.
    if (pdu.size() < 2 + kCommandHeaderSize) {
      statistics_.CountIgnored();
      return exchange;
    }
    // Command fields are little-endian, unlike the big-endian Modbus fields read below.
    request.length = LoadLe16(&pdu[2]);
    request.command = LoadLe16(&pdu[4]);
    request.sequence = LoadLe16(&pdu[6]);
    statistics_.CountCommand(request.function, request.command, request.sequence, platform::Tick());
  } else {
    // A shorter Modbus PDU keeps address and quantity at 0. It is still passed on, and
    // HandleModbus answers it with an exception.
    if (pdu.size() >= 6) {
      request.address = LoadBe16(&pdu[2]);
      request.quantity = LoadBe16(&pdu[4]);
    }
    statistics_.CountModbus(request.function);
  }

  // Runs after counting and without the lock. A refused request is counted as dropped and never
  // reaches the state.
  if (admit && !admit(request)) {
    statistics_.CountRequestDropped();
    exchange.outcome = Outcome::kDropped;
    return exchange;
  }

  {
    // Records the sender and advances the I/O timeline before handling, so handlers see the
    // current peer and current inputs. Pushes with peer 0 go to this sender.
    std::lock_guard<std::mutex> lock(mutex_);
    state_.current_peer = peer;
    state_.memory.io.Advance(platform::Tick());
  }
  // The exchange is moved in. Its request fields are already filled, and the TCP transaction and
  // protocol are echoed in the reply.
  if (request.is_command()) return HandleCommand(pdu, std::move(exchange), view.transaction, view.protocol);

  std::vector<uint8_t> reply_pdu;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The return value is the Modbus exception code, 0 for a normal reply. Either form lands in
    // reply_pdu.
    exchange.exception = HandleModbus(state_.memory, pdu, &reply_pdu);
  }
  AppendFrame(config_.framing, reply_pdu, view.transaction, view.protocol, &exchange.reply);
  exchange.outcome = Outcome::kAnswered;
  return exchange;
}

Exchange Controller::HandleCommand(std::span<const uint8_t> pdu, Exchange exchange, uint16_t transaction,
                                   uint16_t protocol) {
  const RequestInfo& request = exchange.request;
  // The message's own length must lie inside the frame; bytes beyond it are
  // not part of the message.
  if (request.length < kCommandHeaderSize || request.length > pdu.size() - 2 ||
      request.length > MessageLimit(config_.framing)) {
    statistics_.CountIgnored();
    exchange.outcome = Outcome::kIgnored;
    return exchange;
  }
  // The handler sees exactly the declared message: bytes past the length are excluded.
  CommandRequest message(pdu.subspan(2, request.length));
  CommandReply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const CommandHandler* handler = commands_.Find(request.command);
    if (!handler) {
      reply.Fail(kStatusNotSupported);
    } else {
      // Any std::exception from a handler replaces its partial reply with a fresh one that carries
      // only kStatusInternal.
      try {
        (*handler)(state_, message, reply);
      } catch (const std::exception&) {
        reply = CommandReply{};
        reply.Fail(kStatusInternal);
      }
    }
  }
  // A handler that asks for no reply leaves exchange.reply empty.
  if (reply.no_reply()) {
    exchange.outcome = Outcome::kNoReply;
    return exchange;
  }
  // Never a cut reply: one that would not fit is refused as a whole.
  if (kReplyHeaderSize + reply.data().size() > MessageLimit(config_.framing)) reply.Fail(kStatusReplyTooLarge);

  // The length field counts the 10 header bytes plus data but not unit and function. For example,
  // 4 data bytes give a length of 14 and a 16-byte PDU.
  const size_t length = kReplyHeaderSize + reply.data().size();
  std::vector<uint8_t> reply_pdu(2 + length);
  reply_pdu[0] = request.unit;
  reply_pdu[1] = kFnCommand;
  StoreLe16(&reply_pdu[2], static_cast<uint16_t>(length));
  StoreLe16(&reply_pdu[4], request.command);
  StoreLe16(&reply_pdu[6], request.sequence);
  StoreLe32(&reply_pdu[8], reply.status());
  // Data follows unit, function and the 10-byte header, so it starts at offset 12.
  std::copy(reply.data().begin(), reply.data().end(), reply_pdu.begin() + 12);
  AppendFrame(config_.framing, reply_pdu, transaction, protocol, &exchange.reply);
  exchange.status = reply.status();
  exchange.outcome = Outcome::kAnswered;
  return exchange;
}

std::vector<uint8_t> Controller::MakePushFrame(uint16_t type, uint32_t value, std::span<const uint8_t> payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Takes the next number under the lock but bypasses QueueNumbered, so the skip and repeat
  // settings do not apply.
  return FramePush(type, value, payload, state_.push_numbering.next++);
}

std::vector<uint8_t> Controller::MakePushFrame(uint16_t type, uint32_t value, std::span<const uint8_t> payload,
                                               uint16_t sequence) {
  // Reads only the const config, so it runs without the lock and leaves push numbering untouched.
  return FramePush(type, value, payload, sequence);
}

std::vector<uint8_t> Controller::FramePush(uint16_t type, uint32_t value, std::span<const uint8_t> payload,
                                           uint16_t sequence) const {
  const size_t length = kPushHeaderSize + payload.size();
  // An oversized payload yields an empty frame rather than a cut one.
  if (length > MessageLimit(config_.framing)) return {};
  std::vector<uint8_t> pdu(2 + length);
  pdu[0] = config_.unit;
  pdu[1] = kFnPush;
  StoreLe16(&pdu[2], static_cast<uint16_t>(length));
  StoreLe16(&pdu[4], type);
  StoreLe16(&pdu[6], sequence);
  StoreLe32(&pdu[8], value);
  std::copy(payload.begin(), payload.end(), pdu.begin() + 12);
  std::vector<uint8_t> frame;
  // Pushes answer no request, so the TCP transaction and protocol are 0.
  AppendFrame(config_.framing, pdu, 0, 0, &frame);
  return frame;
}

void Controller::QueueNumbered(uint64_t peer, uint16_t type, uint32_t value, std::span<const uint8_t> payload,
                               std::vector<Push>* out) {
  PushNumbering& n = state_.push_numbering;
  ++n.numbered;
  // Skips a sequence number on every skip_every-th push. With next at 10 and skip_every 3, the
  // third push gets 13 and 12 is never sent.
  if (n.skip_every != 0 && n.numbered % n.skip_every == 0) ++n.next;
  std::vector<uint8_t> frame = FramePush(type, value, payload, n.next++);
  // The sequence number is used up even when the payload does not fit.
  if (frame.empty()) return;
  // Every repeat_every-th push is queued twice with the same frame and sequence number.
  if (n.repeat_every != 0 && n.numbered % n.repeat_every == 0) out->push_back(Push{peer, frame});
  out->push_back(Push{peer, std::move(frame)});
}

std::vector<Controller::Push> Controller::TakeDuePushes(uint32_t now) {
  std::vector<Push> out;
  std::lock_guard<std::mutex> lock(mutex_);
  // Inputs are advanced to now before cycle copies are taken.
  state_.memory.io.Advance(now);
  for (CycleUploadChannel& channel : state_.cycle_upload.channels) {
    if (channel.period_ms == 0 || !Reached(now, channel.next_due)) continue;
    // The payload is the channel number followed by the channel's data copy.
    std::vector<uint8_t> payload{channel.number};
    const std::vector<uint8_t> copy = MakeCycleCopy(state_, channel);
    payload.insert(payload.end(), copy.begin(), copy.end());
    QueueNumbered(channel.peer, kPushCycleData, 0, payload, &out);
    // A front-end held up for several cycles sends one copy, not a burst.
    channel.next_due += channel.period_ms;
    // With period 100 and next_due 1000: at now 1050 the due time becomes 1100 and the phase is
    // kept. At now 1350 it would be 1100, already past, so it restarts at 1450.
    if (Reached(now, channel.next_due)) channel.next_due = now + channel.period_ms;
  }
  AdvanceAutoUploadTimer(state_, now);
  AutoUpload& auto_upload = state_.auto_upload;
  // Auto-upload messages follow the cycle data in queue order, each numbered as it is taken.
  while (!auto_upload.outbox.empty()) {
    const PendingPush& p = auto_upload.outbox.front();
    QueueNumbered(p.peer, p.type, p.value, p.payload, &out);
    auto_upload.outbox.pop_front();
  }
  return out;
}

uint32_t Controller::NextPushDue(uint32_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Queued auto-upload messages are due at once.
  if (!state_.auto_upload.outbox.empty()) return 0;
  uint32_t soonest = AutoUploadTimerDue(state_, now);
  for (const CycleUploadChannel& channel : state_.cycle_upload.channels) {
    if (channel.period_ms == 0) continue;
    const int32_t left = static_cast<int32_t>(channel.next_due - now);
    // Overdue channels count as 0 ms. The signed difference keeps this right across the tick wrap.
    soonest = std::min(soonest, left <= 0 ? 0u : static_cast<uint32_t>(left));
  }
  return soonest;
}

}  // namespace korvan::sim
