#include "sim/faults/fault_injector.h"

#include <cstdio>

#include "platform/tick.h"

namespace korvan::sim {
namespace {

// Stream salts: one independent sequence per kind of decision.
constexpr uint64_t kDropSalt = 0x64726f70'72657175ull;
constexpr uint64_t kReplyDropSalt = 0x64726f70'7265706cull;
constexpr uint64_t kDuplicateSalt = 0x6475706c'69636174ull;
constexpr uint64_t kDelaySalt = 0x64656c61'796a6974ull;
constexpr uint64_t kPortSalt = 0x6f746865'72706f72ull;

const char* PlacementName(PushPlacement p) {
  switch (p) {
    case PushPlacement::kBefore: return "before";
    case PushPlacement::kAfter: return "after";
    case PushPlacement::kJoinedBefore: return "joined-before";
    case PushPlacement::kJoinedAfter: return "joined-after";
  }
  return "?";
}

}  // namespace

FaultInjector::FaultInjector(const FaultSettings& settings) { Configure(settings); }

void FaultInjector::Configure(const FaultSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  requests_ = 0;
  silenced_ = 0;
  silence_started_ = false;
  drop_random_ = SeededRandom(settings.seed ^ kDropSalt);
  reply_drop_random_ = SeededRandom(settings.seed ^ kReplyDropSalt);
  duplicate_random_ = SeededRandom(settings.seed ^ kDuplicateSalt);
  delay_random_ = SeededRandom(settings.seed ^ kDelaySalt);
  port_random_ = SeededRandom(settings.seed ^ kPortSalt);
}

FaultSettings FaultInjector::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

void FaultInjector::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.silent = silent;
}

void FaultInjector::AddPush(const PushInjection& push) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.pushes.push_back(push);
}

bool FaultInjector::SilencedLocked() {
  if (settings_.silent) return true;
  if (settings_.silent_from == 0 || requests_ < settings_.silent_from) return false;
  if (!silence_started_) {
    silence_started_ = true;
    silence_start_tick_ = platform::Tick();
  }
  if (settings_.silent_requests != 0 && silenced_ >= settings_.silent_requests) return false;
  if (settings_.silent_ms != 0 && platform::TicksSince(silence_start_tick_) >= settings_.silent_ms) return false;
  ++silenced_;
  return true;
}

bool FaultInjector::Admit(const RequestInfo&) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requests_;
  const double draw = drop_random_.Fraction();
  if (requests_ <= settings_.drop_first) return false;
  if (SilencedLocked()) return false;
  return !(draw < settings_.drop_fraction);
}

void FaultInjector::Shape(Controller& controller, const Exchange& exchange, std::vector<Datagram>* out,
                          std::string* note) {
  if (exchange.outcome != Outcome::kAnswered) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const bool lose = reply_drop_random_.Fraction() < settings_.drop_reply_fraction;
  const bool twice = duplicate_random_.Fraction() < settings_.duplicate_fraction;
  const uint32_t delay = settings_.delay_ms + delay_random_.UpTo(settings_.delay_jitter_ms);
  const bool other_port = port_random_.Fraction() < settings_.other_port_fraction;

  std::vector<std::vector<uint8_t>> before, after;
  std::vector<uint8_t> joined_before, joined_after;
  std::string pushes_note;
  if (exchange.request.is_command()) {
    for (auto it = settings_.pushes.begin(); it != settings_.pushes.end();) {
      if (it->command >= 0 && static_cast<uint16_t>(it->command) != exchange.request.command) {
        ++it;
        continue;
      }
      std::vector<uint8_t> frame = it->sequence
                                       ? controller.MakePushFrame(it->type, it->value, it->payload, *it->sequence)
                                       : controller.MakePushFrame(it->type, it->value, it->payload);
      if (!frame.empty()) {
        switch (it->placement) {
          case PushPlacement::kBefore: before.push_back(std::move(frame)); break;
          case PushPlacement::kAfter: after.push_back(std::move(frame)); break;
          case PushPlacement::kJoinedBefore: joined_before.insert(joined_before.end(), frame.begin(), frame.end()); break;
          case PushPlacement::kJoinedAfter: joined_after.insert(joined_after.end(), frame.begin(), frame.end()); break;
        }
        controller.statistics().CountPushSent();
        char text[48];
        std::snprintf(text, sizeof text, ", push %u %s", it->type, PlacementName(it->placement));
        pushes_note += text;
      }
      if (it->count != 0 && --it->count == 0)
        it = settings_.pushes.erase(it);
      else
        ++it;
    }
  }

  auto emit = [&](std::vector<uint8_t> bytes) {
    out->push_back(Datagram{std::move(bytes), delay, other_port});
  };
  for (auto& frame : before) emit(std::move(frame));
  if (lose) {
    controller.statistics().CountReplyDropped();
    // Pushes that were to share the reply's datagram still go out.
    if (!joined_before.empty() || !joined_after.empty()) {
      joined_before.insert(joined_before.end(), joined_after.begin(), joined_after.end());
      emit(std::move(joined_before));
    }
  } else {
    std::vector<uint8_t> datagram = std::move(joined_before);
    datagram.insert(datagram.end(), exchange.reply.begin(), exchange.reply.end());
    datagram.insert(datagram.end(), joined_after.begin(), joined_after.end());
    if (twice) emit(datagram);
    emit(std::move(datagram));
  }
  for (auto& frame : after) emit(std::move(frame));

  if (note) {
    note->clear();
    if (lose) *note += ", reply lost";
    if (twice && !lose) *note += ", sent twice";
    if (delay != 0) *note += ", delayed " + std::to_string(delay) + " ms";
    if (other_port) *note += ", from the other port";
    *note += pushes_note;
    if (!note->empty()) note->erase(0, 2);
  }
}

}  // namespace korvan::sim
