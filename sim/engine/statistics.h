#pragma once
// What the simulator has seen and sent, for tests and the command line. Every
// count is kept before faults act, so a request that a fault drops still
// counts as a sending.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace korvan::sim {

// One command message as it arrived, with the tick count of its arrival.
struct CommandRecord {
  uint16_t command = 0;
  uint16_t sequence = 0;
  uint32_t tick = 0;
};

struct StatisticsSnapshot {
  static constexpr size_t kRecentCommands = 256;

  uint64_t datagrams_received = 0;
  uint64_t datagrams_sent = 0;
  uint64_t frames_received = 0;   // request frames for this controller
  uint64_t frames_ignored = 0;    // other unit, malformed, cut short
  uint64_t keep_alives = 0;
  uint64_t requests_dropped = 0;  // by a fault, before the controller saw them
  uint64_t replies_dropped = 0;   // by a fault, after the controller acted
  uint64_t pushes_sent = 0;
  uint64_t search_probes = 0;              // "Get IPAddr" datagrams, unicast or broadcast
  uint64_t search_answers = 0;             // answers sent to them
  std::map<uint32_t, uint64_t> probe_senders;  // search probes per sender address
  std::map<uint16_t, uint64_t> commands;   // command messages per command number
  std::map<uint16_t, uint64_t> sequences;  // command messages per sequence number
  std::map<uint8_t, uint64_t> functions;   // requests per function code (0x48 included)
  std::deque<CommandRecord> recent;        // the latest kRecentCommands command messages, oldest first

  uint64_t command(uint16_t number) const { return Get(commands, number); }
  uint64_t sendings(uint16_t sequence) const { return Get(sequences, sequence); }
  uint64_t function(uint8_t code) const { return Get(functions, code); }

 private:
  template <class M, class K>
  static uint64_t Get(const M& m, K k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  }
};

class Statistics {
 public:
  void CountDatagramReceived() { Update([](StatisticsSnapshot& s) { ++s.datagrams_received; }); }
  void CountDatagramSent() { Update([](StatisticsSnapshot& s) { ++s.datagrams_sent; }); }
  void CountIgnored() { Update([](StatisticsSnapshot& s) { ++s.frames_ignored; }); }
  void CountRequestDropped() { Update([](StatisticsSnapshot& s) { ++s.requests_dropped; }); }
  void CountReplyDropped() { Update([](StatisticsSnapshot& s) { ++s.replies_dropped; }); }
  void CountPushSent() { Update([](StatisticsSnapshot& s) { ++s.pushes_sent; }); }
  void CountSearchProbe(uint32_t sender) {
    Update([sender](StatisticsSnapshot& s) {
      ++s.search_probes;
      ++s.probe_senders[sender];
    });
  }
  void CountSearchAnswer() { Update([](StatisticsSnapshot& s) { ++s.search_answers; }); }
  void CountModbus(uint8_t function) {
    Update([function](StatisticsSnapshot& s) {
      ++s.frames_received;
      ++s.functions[function];
    });
  }
  void CountCommand(uint8_t function, uint16_t command, uint16_t sequence, uint32_t tick) {
    Update([=](StatisticsSnapshot& s) {
      s.recent.push_back({command, sequence, tick});
      if (s.recent.size() > StatisticsSnapshot::kRecentCommands) s.recent.pop_front();
      ++s.frames_received;
      ++s.functions[function];
      ++s.commands[command];
      ++s.sequences[sequence];
      if (command == 0) ++s.keep_alives;
    });
  }

  StatisticsSnapshot Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }
  void Reset() {
    Update([](StatisticsSnapshot& s) { s = StatisticsSnapshot{}; });
  }

  // Waits until the predicate holds for the counts (checked after every
  // change); false when timeout_ms passed first.
  bool WaitUntil(const std::function<bool(const StatisticsSnapshot&)>& predicate, uint32_t timeout_ms) const;

 private:
  template <class F>
  void Update(F f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f(data_);
    }
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  StatisticsSnapshot data_;
};

}  // namespace korvan::sim
