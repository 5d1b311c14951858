/*
 * Decides which of the configured faults strike each request, reply and serial sending, and
 * applies them. Configure zeroes the counters and seeds one generator per kind of decision from
 * the seed XORed with a fixed salt. Admit gates requests, Shape turns an answered exchange into
 * the datagrams to send with pushes placed around the reply, and ShapeLine alters the bytes of
 * each serial sending. Every method except SilencedLocked takes mutex_, and SilencedLocked runs
 * only inside Admit, which holds it.
 */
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
constexpr uint64_t kLoseByteSalt = 0x6c6f7365'62797465ull;
constexpr uint64_t kCrcSalt = 0x62616463'72637272ull;
constexpr uint64_t kNoiseSalt = 0x6e6f6973'656e6f69ull;

// Text for the log note; "?" covers a value outside the four enumerators.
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

// The push list is replaced too, so pushes added with AddPush or partly used up by Shape are
// discarded.
void FaultInjector::Configure(const FaultSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  // Restarting the counts makes drop_first, silent_from and the line's first-K counts apply
  // afresh.
  requests_ = 0;
  silenced_ = 0;
  silence_started_ = false;
  drop_random_ = SeededRandom(settings.seed ^ kDropSalt);
  reply_drop_random_ = SeededRandom(settings.seed ^ kReplyDropSalt);
  duplicate_random_ = SeededRandom(settings.seed ^ kDuplicateSalt);
  delay_random_ = SeededRandom(settings.seed ^ kDelaySalt);
  port_random_ = SeededRandom(settings.seed ^ kPortSalt);
  line_sendings_ = 0;
  lose_byte_random_ = SeededRandom(settings.seed ^ kLoseByteSalt);
  crc_random_ = SeededRandom(settings.seed ^ kCrcSalt);
  noise_random_ = SeededRandom(settings.seed ^ kNoiseSalt);
}

bool FaultInjector::join_pushes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_.join_pushes;
}

FaultSettings FaultInjector::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

// Only the flag changes; the scripted silence keeps its counters and start tick.
void FaultInjector::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.silent = silent;
}

void FaultInjector::AddPush(const PushInjection& push) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.pushes.push_back(push);
}

// Expects mutex_ held. Example: silent_from 3 and silent_requests 2 pass requests 1 and 2 and
// silence 3 and 4 (silenced_ becomes 1, then 2). From request 5 on, silenced_ >= 2 ends the
// silence.
bool FaultInjector::SilencedLocked() {
  if (settings_.silent) return true;
  if (settings_.silent_from == 0 || requests_ < settings_.silent_from) return false;
  if (!silence_started_) {
    silence_started_ = true;
    // Taken once, at the first silenced request; only Configure clears it.
    silence_start_tick_ = platform::Tick();
  }
  if (settings_.silent_requests != 0 && silenced_ >= settings_.silent_requests) return false;
  // Whichever limit is reached first ends the silence; with both limits zero it lasts until
  // Configure.
  if (settings_.silent_ms != 0 && platform::TicksSince(silence_start_tick_) >= settings_.silent_ms) return false;
  ++silenced_;
  return true;
}

bool FaultInjector::Admit(const RequestInfo&) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requests_;
  // Drawn before any check, so each request takes exactly one value from this stream whatever the
  // outcome.
  const double draw = drop_random_.Fraction();
  // requests_ counts from 1, so drop_first 2 drops requests 1 and 2; these still count toward
  // silent_from.
  if (requests_ <= settings_.drop_first) return false;
  if (SilencedLocked()) return false;
  return !(draw < settings_.drop_fraction);
}

void FaultInjector::Shape(Controller& controller, const Exchange& exchange, std::vector<Datagram>* out,
                          std::string* note) {
  // Exchanges that are not answered take no draws, so the reply streams advance once per answered
  // exchange.
  if (exchange.outcome != Outcome::kAnswered) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const bool lose = reply_drop_random_.Fraction() < settings_.drop_reply_fraction;
  const bool twice = duplicate_random_.Fraction() < settings_.duplicate_fraction;
  // Example: delay_ms 100 with jitter 20 gives 100 to 120 ms, shared by every datagram of this
  // exchange.
  const uint32_t delay = settings_.delay_ms + delay_random_.UpTo(settings_.delay_jitter_ms);
  const bool other_port = port_random_.Fraction() < settings_.other_port_fraction;

  std::vector<std::vector<uint8_t>> before, after;
  std::vector<uint8_t> joined_before, joined_after;
  std::string pushes_note;
  if (exchange.request.is_command()) {
    for (auto it = settings_.pushes.begin(); it != settings_.pushes.end();) {
      // A negative command matches any command reply.
      if (it->command >= 0 && static_cast<uint16_t>(it->command) != exchange.request.command) {
        ++it;
        continue;
      }
      std::vector<uint8_t> frame = it->sequence
                                       ? controller.MakePushFrame(it->type, it->value, it->payload, *it->sequence)
                                       : controller.MakePushFrame(it->type, it->value, it->payload);
      // An empty frame is neither sent nor counted, but its count still goes down below.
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
      // With count 2 the entry rides with two matching replies and is then erased from settings_;
      // with count 0 it stays.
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
  // With the reply lost, pushes joined to it are still sent as one datagram, before-part first.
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
    // The copy is sent first, then the moved original, so both datagrams carry the same bytes.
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
    // Every piece begins with ", ", so dropping the first two characters leaves, for example,
    // "reply lost, delayed 50 ms".
    if (!note->empty()) note->erase(0, 2);
  }
}

void FaultInjector::ShapeLine(uint8_t unit, std::vector<uint8_t>* bytes, std::string* note) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++line_sendings_;
  const double lose_draw = lose_byte_random_.Fraction();
  // Both values are drawn whenever bytes is non-empty, even when no byte is lost; lose_at lies in
  // [0, size - 1].
  const uint32_t lose_at = bytes->empty() ? 0 : lose_byte_random_.UpTo(static_cast<uint32_t>(bytes->size() - 1));
  const double crc_draw = crc_random_.Fraction();
  std::string what;
  // Flips bits in the last byte, where an RTU frame's CRC ends; sendings shorter than two bytes
  // are left alone.
  if (bytes->size() >= 2 &&
      (line_sendings_ <= settings_.corrupt_crc_first || crc_draw < settings_.corrupt_crc_fraction)) {
    bytes->back() ^= 0x5A;
    what += ", bad CRC";
  }
  // line_sendings_ counts from 1, so lose_byte_first 1 affects only the first sending.
  if (!bytes->empty() && (line_sendings_ <= settings_.lose_byte_first || lose_draw < settings_.lose_byte_fraction)) {
    bytes->erase(bytes->begin() + lose_at);
    what += ", byte " + std::to_string(lose_at) + " lost";
  }
  if (settings_.noise_bytes != 0) {
    std::vector<uint8_t> noise;
    noise.reserve(settings_.noise_bytes + bytes->size());
    // Rejected bytes are redrawn, so the stream may advance more than noise_bytes times.
    while (noise.size() < settings_.noise_bytes) {
      const uint8_t b = static_cast<uint8_t>(noise_random_.Next());
      if (b != unit && b != kAnyUnit) noise.push_back(b);
    }
    bytes->insert(bytes->begin(), noise.begin(), noise.end());
    what += ", " + std::to_string(settings_.noise_bytes) + " noise bytes first";
  }
  // Only noted here; the writer spaces the bytes.
  if (settings_.trickle_ms != 0) what += ", trickled";
  // The leading ", " is dropped only when note was empty, as in "bad CRC, byte 3 lost".
  if (note && !what.empty()) *note += note->empty() ? what.substr(2) : what;
}

}  // namespace korvan::sim
