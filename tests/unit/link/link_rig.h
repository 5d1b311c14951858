#pragma once
// Test rigs for the link engine: frame builders, a single-threaded rig whose
// wait callback plays the controller (as the card transports feed inside
// their wait), and a rig with a scripted peer on its own receive thread.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "link/crc16.h"
#include "link/link_engine.h"
#include "platform/byte_order.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "support/frames.h"

namespace korvan::link::testing {

using Bytes = std::vector<uint8_t>;

using testsupport::AppendLe16;
using testsupport::Frame;
using testsupport::PushPdu;
using testsupport::ReplyMessage;

inline Bytes PduOf(uint8_t framing, const Bytes& frame) {
  if (framing == kFramingTcp) return Bytes(frame.begin() + 6, frame.end());
  return Bytes(frame.begin(), frame.end() - 2);
}

// A command message request: length, command, sequence 0, data.
inline Bytes CommandMessage(uint16_t command, const Bytes& data = {}) {
  return testsupport::CommandMessage(command, 0, data);
}

inline Bytes CommandReplyPdu(uint8_t unit, uint16_t command, uint16_t sequence, int32_t status,
                             const Bytes& data = {}) {
  return testsupport::Concat({{unit, kFnCommand}, ReplyMessage(command, sequence, status, data)});
}

inline Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// Sequence and command of a sent command-message frame.
inline uint16_t SentSequence(uint8_t framing, const Bytes& frame) { return LoadLe16(PduOf(framing, frame).data() + 6); }
inline uint16_t SentCommand(uint8_t framing, const Bytes& frame) { return LoadLe16(PduOf(framing, frame).data() + 4); }

// Single thread: the wait callback is where the controller answers, so
// nothing depends on time. Waits return at once.
class Rig {
 public:
  explicit Rig(uint8_t framing, uint32_t capacity = kFrameCapacity) : framing_(framing) {
    engine.Init(framing, capacity, tx.data(), reply.data(), rx.data());
    LinkCallbacks cb;
    cb.send = [](LinkEngine& e, const uint8_t* f, uint32_t n) {
      Rig& r = Of(e);
      r.sent.emplace_back(f, f + n);
      return r.send_result;
    };
    cb.wait = [](LinkEngine& e, uint32_t ms) {
      Rig& r = Of(e);
      r.waits.push_back(ms);
      r.waiting_seen.push_back(e.waiting());
      if (r.during_wait) r.during_wait(r, r.sent.size() - 1);
      return r.wait_result;
    };
    cb.on_reply = [](LinkEngine& e) { ++Of(e).replies; };
    cb.on_push = [](LinkEngine& e, const uint8_t* m) { Of(e).pushes.emplace_back(m, m + LoadLe16(m)); };
    cb.is_stale = [](LinkEngine& e, const uint8_t* chunk, uint32_t n) {
      Rig& r = Of(e);
      return r.is_stale ? r.is_stale(chunk, n) : false;
    };
    engine.SetCallbacks(cb);
    engine.SetOwner(this);
  }

  static Rig& Of(LinkEngine& e) { return *static_cast<Rig*>(e.owner()); }

  void Feed(const Bytes& b) { engine.Feed(b.data(), static_cast<uint32_t>(b.size())); }
  // Feeds b cut at the given ascending positions.
  void FeedCut(const Bytes& b, const std::vector<size_t>& cuts) {
    size_t from = 0;
    for (size_t cut : cuts) {
      engine.Feed(b.data() + from, static_cast<uint32_t>(cut - from));
      from = cut;
    }
    engine.Feed(b.data() + from, static_cast<uint32_t>(b.size() - from));
  }
  void FeedBytewise(const Bytes& b) {
    for (uint8_t x : b) engine.Feed(&x, 1);
  }
  Bytes Framed(const Bytes& pdu) const { return Frame(framing_, pdu); }
  Bytes SentPdu(size_t i) const { return PduOf(framing_, sent.at(i)); }
  uint16_t SentSeq(size_t i) const { return SentSequence(framing_, sent.at(i)); }
  uint8_t framing() const { return framing_; }

  LinkEngine engine;
  std::array<uint8_t, kFrameCapacity> tx{}, rx{}, reply{};
  std::vector<Bytes> sent;
  std::vector<uint32_t> waits;
  std::vector<bool> waiting_seen;
  std::vector<Bytes> pushes;
  int replies = 0;
  int32_t send_result = 0;
  int32_t wait_result = 0;
  std::function<void(Rig&, size_t sending)> during_wait;
  std::function<bool(const uint8_t*, uint32_t)> is_stale;

 private:
  uint8_t framing_;
};

// A peer on its own thread, as a transport's receive thread: it gets every
// sent frame and is the only caller of Feed. The requester's wait is a real
// wait on the reply event, as a connection's.
class PeerRig {
 public:
  // Runs on the peer thread for each sent frame; may call Feed (via Feed()).
  using Script = std::function<void(PeerRig&, const Bytes& frame)>;

  PeerRig(uint8_t framing, Script script) : framing_(framing), script_(std::move(script)) {
    engine.Init(framing, kFrameCapacity, tx.data(), reply.data(), rx.data());
    LinkCallbacks cb;
    cb.send = [](LinkEngine& e, const uint8_t* f, uint32_t n) {
      PeerRig& r = Of(e);
      r.reply_event.Reset();
      {
        std::lock_guard<std::mutex> lock(r.mutex_);
        r.inbox_.emplace_back(f, f + n);
        ++r.sendings_;
      }
      r.cv_.notify_one();
      if (r.after_send) r.after_send(r);
      return int32_t{0};
    };
    cb.wait = [](LinkEngine& e, uint32_t ms) {
      PeerRig& r = Of(e);
      r.reply_event.Wait(ms);
      return int32_t{0};
    };
    cb.on_reply = [](LinkEngine& e) {
      PeerRig& r = Of(e);
      if (r.in_on_reply) r.in_on_reply(r);
      r.reply_event.Set();
    };
    cb.on_push = [](LinkEngine& e, const uint8_t* m) {
      PeerRig& r = Of(e);
      r.pushes.fetch_add(1, std::memory_order_relaxed);
      if (r.push_seen) r.push_seen(r, m);
    };
    engine.SetCallbacks(cb);
    engine.SetOwner(this);
  }

  ~PeerRig() { Stop(); }

  // Hooks are set before Start and not changed while it runs.
  void Start() {
    peer_.Start([this] { Run(); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    peer_.Stop(platform::kWaitForever);
  }

  // Peer thread only.
  void Feed(const Bytes& b) { engine.Feed(b.data(), static_cast<uint32_t>(b.size())); }
  Bytes Framed(const Bytes& pdu) const { return Frame(framing_, pdu); }
  uint8_t framing() const { return framing_; }
  int sendings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sendings_;
  }

  static PeerRig& Of(LinkEngine& e) { return *static_cast<PeerRig*>(e.owner()); }

  LinkEngine engine;
  std::array<uint8_t, kFrameCapacity> tx{}, rx{}, reply{};
  platform::Event reply_event{false, false};
  std::atomic<int> pushes{0};
  std::function<void(PeerRig&)> after_send;                 // requester thread, inside send
  std::function<void(PeerRig&)> in_on_reply;                // peer thread
  std::function<void(PeerRig&, const uint8_t*)> push_seen;  // peer thread
  std::function<void(PeerRig&)> idle;                       // peer thread, about every ms without frames

 private:
  void Run() {
    for (;;) {
      Bytes frame;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [this] { return stop_ || !inbox_.empty(); };
        if (idle) {
          if (!cv_.wait_for(lock, std::chrono::milliseconds(1), ready)) {
            lock.unlock();
            idle(*this);
            continue;
          }
        } else {
          cv_.wait(lock, ready);
        }
        if (inbox_.empty()) return;
        frame = std::move(inbox_.front());
        inbox_.pop_front();
      }
      script_(*this, frame);
    }
  }

  uint8_t framing_;
  Script script_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Bytes> inbox_;
  bool stop_ = false;
  int sendings_ = 0;
  platform::Thread peer_;
};

}  // namespace korvan::link::testing
