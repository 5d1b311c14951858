#include "sim/frontends/serial_frontend.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/event.h"
#include "platform/pseudo_terminal.h"
#include "platform/tick.h"
#include "sim/engine/framing.h"

namespace korvan::sim {
namespace {

constexpr uint32_t kStopWaitMs = 5000;
// A silence this long ends whatever partial request is collected: a real
// controller would take a much shorter gap (3.5 characters) as the end of a
// frame, but a loaded test machine may pause a sender for a while.
constexpr uint32_t kFrameGapMs = 500;
constexpr size_t kReadBuffer = 4096;
// Bytes of pushes held for the next reply at most; later ones are dropped.
constexpr size_t kMostRiding = 16384;

// What of the host's settings a pseudo-terminal passes on: its rate and its
// stop bits (it always reports 8 data bits and no parity).
bool SameLine(const platform::SerialLine& host, const platform::SerialLine& line) {
  return host.baud == line.baud && host.stop_bits == line.stop_bits;
}

}  // namespace

std::string FormatLine(const platform::SerialLine& line) {
  static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  const char parity = line.parity < sizeof kParity ? kParity[line.parity] : '?';
  const char* stop = line.stop_bits == platform::kStopBitsOne       ? "1"
                     : line.stop_bits == platform::kStopBitsOneAndHalf ? "1.5"
                                                                       : "2";
  char text[48];
  std::snprintf(text, sizeof text, "%u %u%c%s", line.baud, line.data_bits, parity, stop);
  return text;
}

struct SerialFrontEnd::Shared {
  std::shared_ptr<Controller> controller;
  std::shared_ptr<FaultInjector> faults;
  Controller::AdmitFn admit;
  std::function<void(const std::string&)> log;
  platform::PseudoTerminal terminal;
  std::atomic<bool> running{false};
  std::atomic<uint64_t> garbled{0};
  // Manual reset: cuts a slow controller's or a trickle's pause short at
  // the stop.
  platform::Event stop{true, false};

  mutable std::mutex mutex;  // line, and writes (replies against pushes)
  platform::SerialLine line;

  // Whether the host's end is set as the line is.
  bool HostMatches() const {
    platform::SerialLine host;
    std::lock_guard<std::mutex> lock(mutex);
    return terminal.DeviceLine(&host) && SameLine(host, line);
  }

  // False when the host's settings differ (nothing written) or the write
  // failed.
  bool Write(const std::vector<uint8_t>& bytes, uint32_t trickle_ms) {
    std::lock_guard<std::mutex> lock(mutex);
    platform::SerialLine host;
    if (!terminal.DeviceLine(&host) || !SameLine(host, line)) {
      garbled += bytes.size();
      return false;
    }
    if (trickle_ms == 0) return terminal.Write(bytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i != 0 && stop.Wait(trickle_ms)) return false;
      if (!terminal.Write(std::span<const uint8_t>(&bytes[i], 1))) return false;
    }
    return true;
  }

  void Log(const std::string& text) {
    if (log) log(text);
  }

  // A baud-rate change the controller has answered takes effect now.
  void FollowLineChange() {
    std::optional<uint32_t> baud = controller->WithState([](ControllerState& s) {
      std::optional<uint32_t> b = s.line_change;
      s.line_change.reset();
      return b;
    });
    if (!baud) return;
    std::string now;
    {
      std::lock_guard<std::mutex> lock(mutex);
      line.baud = *baud;
      now = FormatLine(line);
    }
    Log("line now " + now);
  }

  // Pushes that wait for the next reply (the joined-pushes fault); the
  // front-end's thread only.
  std::vector<uint8_t> riding;

  // The pushes the controller has due now: written at once, or kept to go
  // out together with the next reply.
  void SendPushes() {
    std::vector<Controller::Push> due = controller->TakeDuePushes(platform::Tick());
    const bool ride = faults && faults->join_pushes();
    for (Controller::Push& p : due) {
      if (ride) {
        if (riding.size() + p.frame.size() > kMostRiding) continue;
        riding.insert(riding.end(), p.frame.begin(), p.frame.end());
        controller->statistics().CountPushSent();
      } else if (Write(p.frame, 0)) {
        controller->statistics().CountPushSent();
      }
    }
  }

  void Run() {
    std::vector<uint8_t> buffer(kReadBuffer);
    std::unique_ptr<FrameReader> reader = MakeFrameReader(Framing::kRtu);
    std::vector<uint8_t> frame;
    std::vector<Datagram> out;
    std::string note;
    uint32_t last_bytes = platform::Tick();
    const uint8_t unit = controller->unit();
    while (running.load()) {
      int n = terminal.Read(buffer, controller->NextPushDue(platform::Tick()));
      if (!running.load()) break;
      if (n == -2 || n == 0) {
        SendPushes();
        continue;
      }
      if (n < 0) {
        Log("the pseudo-terminal failed; stopping");
        break;
      }
      if (reader->pending() != 0 && platform::TicksSince(last_bytes) >= kFrameGapMs) {
        controller->statistics().CountIgnored();
        Log("partial request of " + std::to_string(reader->pending()) + " bytes dropped after a silence");
        reader->Reset();
      }
      last_bytes = platform::Tick();
      if (!HostMatches()) {
        garbled += static_cast<uint64_t>(n);
        platform::SerialLine host;
        terminal.DeviceLine(&host);
        Log(std::to_string(n) + " bytes sent at " + FormatLine(host) + " arrive garbled at " + FormatLine(line_now()));
        reader->Reset();
        continue;
      }
      reader->Push(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
      while (running.load() && reader->Next(&frame)) {
        Exchange exchange = controller->HandleFrame(frame, admit);
        SendPushes();
        out.clear();
        note.clear();
        if (faults)
          faults->Shape(*controller, exchange, &out, &note);
        else if (exchange.outcome == Outcome::kAnswered)
          out.push_back(Datagram{std::move(exchange.reply), 0, false});
        const uint32_t trickle = faults ? faults->settings().trickle_ms : 0;
        // A slow controller keeps the line waiting once per request.
        uint32_t slow = 0;
        for (const Datagram& d : out) slow = std::max(slow, d.delay_ms);
        if (slow != 0 && stop.Wait(slow)) break;
        if (!out.empty() && !riding.empty()) {
          out.front().bytes.insert(out.front().bytes.begin(), riding.begin(), riding.end());
          riding.clear();
        }
        std::string line_note;
        bool garbled_reply = false;
        for (Datagram& d : out) {
          if (faults) faults->ShapeLine(unit, &d.bytes, &line_note);
          if (!Write(d.bytes, trickle)) garbled_reply = true;
        }
        if (!line_note.empty()) note += (note.empty() ? "" : ", ") + line_note;
        if (garbled_reply) note += std::string(note.empty() ? "" : ", ") + "reply garbled: the host's line differs";
        Log(exchange.Describe() + (note.empty() ? "" : " [" + note + "]"));
        FollowLineChange();
      }
      SendPushes();
    }
  }

  platform::SerialLine line_now() const {
    std::lock_guard<std::mutex> lock(mutex);
    return line;
  }
};

SerialFrontEnd::SerialFrontEnd(std::shared_ptr<Controller> controller, std::shared_ptr<FaultInjector> faults)
    : shared_(std::make_shared<Shared>()) {
  shared_->controller = std::move(controller);
  shared_->faults = std::move(faults);
  if (shared_->faults) shared_->admit = shared_->faults->AdmitFn();
}

SerialFrontEnd::~SerialFrontEnd() { Stop(); }

bool SerialFrontEnd::Start(const SerialFrontEndOptions& options, std::string* error) {
  if (running()) {
    if (error) *error = "already running";
    return false;
  }
  if (shared_->controller->framing() != Framing::kRtu) {
    if (error) *error = "the controller does not use RTU framing";
    return false;
  }
  Shared& s = *shared_;
  if (!s.terminal.Open(error)) return false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.line = options.line;
  }
  s.log = options.log;
  s.stop.Reset();
  s.running.store(true);
  std::shared_ptr<Shared> keep = shared_;
  if (!thread_.Start([keep] { keep->Run(); })) {
    s.running.store(false);
    s.terminal.Close();
    if (error) *error = "no thread";
    return false;
  }
  return true;
}

void SerialFrontEnd::Stop() {
  if (!thread_.Running()) return;
  shared_->running.store(false);
  shared_->stop.Set();
  shared_->terminal.Wake();
  if (thread_.Stop(kStopWaitMs)) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->terminal.Close();
  } else {
    // The thread still runs with its own reference: leave it the terminal
    // and start afresh for any later Start.
    auto fresh = std::make_shared<Shared>();
    fresh->controller = shared_->controller;
    fresh->faults = shared_->faults;
    fresh->admit = shared_->admit;
    shared_ = std::move(fresh);
  }
}

bool SerialFrontEnd::running() const { return thread_.Running() && shared_->running.load(); }

std::string SerialFrontEnd::device_path() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->terminal.slave_path();
}

platform::SerialLine SerialFrontEnd::line() const { return shared_->line_now(); }

bool SerialFrontEnd::host_line(platform::SerialLine* line) const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->terminal.DeviceLine(line);
}

uint64_t SerialFrontEnd::garbled_bytes() const { return shared_->garbled.load(); }

bool SerialFrontEnd::SendPush(uint16_t type, uint32_t value, std::span<const uint8_t> payload) {
  if (!running()) return false;
  std::vector<uint8_t> frame = shared_->controller->MakePushFrame(type, value, payload);
  if (frame.empty() || !shared_->Write(frame, 0)) return false;
  shared_->controller->statistics().CountPushSent();
  return true;
}

}  // namespace korvan::sim
