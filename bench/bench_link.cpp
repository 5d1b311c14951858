// Link engine: Feed throughput per framing beside memcpy of the same sizes,
// and a Request round trip through an in-process transport whose peer thread
// feeds the reply back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "link/crc16.h"
#include "link/link_engine.h"
#include "platform/byte_order.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {

using korvan::link::LinkCallbacks;
using korvan::link::LinkEngine;
namespace link = korvan::link;

// A push frame of exactly `size` bytes in the given framing.
std::vector<uint8_t> PushFrame(uint8_t framing, size_t size) {
  // TCP framing puts a 6-byte header before the PDU and RTU a 2-byte CRC after it, so at size 12
  // the PDU is 6 bytes in TCP and 10 in RTU. Size must be at least header + trailer + 4, because
  // the subtraction is unsigned and PDU bytes 0 to 3 are always written.
  const size_t header = framing == link::kFramingTcp ? 6 : 0;
  const size_t trailer = framing == link::kFramingRtu ? 2 : 0;
  const size_t pdu_length = size - header - trailer;
  std::vector<uint8_t> f(size, 0);
  uint8_t* pdu = f.data() + header;
  pdu[0] = link::kDefaultUnitId;
  pdu[1] = link::kFnPush;
  // The length field counts the PDU bytes after unit and function, so RTU at size 12 stores 8.
  korvan::StoreLe16(pdu + 2, static_cast<uint16_t>(pdu_length - 2));
  for (size_t i = 4; i < pdu_length; ++i) pdu[i] = static_cast<uint8_t>(i * 13);
  // Bytes 0 to 3 of the TCP header stay zero and bytes 4 and 5 carry the PDU length big-endian.
  // Any other framing has no header, so the CRC over the whole PDU goes straight after it.
  if (framing == link::kFramingTcp) {
    korvan::StoreBe16(f.data() + 4, static_cast<uint16_t>(pdu_length));
  } else {
    korvan::StoreLe16(f.data() + pdu_length, link::Crc16Modbus(f.data(), pdu_length));
  }
  return f;
}

void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // dst holds kFrameCapacity bytes, so n must not exceed it.
  std::vector<uint8_t> src(n, 1), dst(link::kFrameCapacity);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void FeedBench(benchmark::State& state, uint8_t framing) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> tx(link::kFrameCapacity), reply(link::kFrameCapacity), rx(link::kFrameCapacity);
  LinkEngine e;
  e.Init(framing, link::kFrameCapacity, tx.data(), reply.data(), rx.data());
  // The push callback captures nothing, so the counter it bumps is a static. It is reset on each
  // run because every FeedBench run of either framing shares it.
  static uint64_t pushes;
  pushes = 0;
  LinkCallbacks cb;
  cb.on_push = [](LinkEngine&, const uint8_t*) { ++pushes; };
  e.SetCallbacks(cb);
  const std::vector<uint8_t> frame = PushFrame(framing, n);
  for (auto _ : state) e.Feed(frame.data(), static_cast<uint32_t>(frame.size()));
  // Each Feed carries one whole frame, so a recognised push frame raises exactly one push per
  // iteration. Any other count marks the run as an error.
  if (pushes != static_cast<uint64_t>(state.iterations())) state.SkipWithError("frame not recognised");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_FeedRtu(benchmark::State& state) { FeedBench(state, link::kFramingRtu); }
void BM_FeedTcp(benchmark::State& state) { FeedBench(state, link::kFramingTcp); }

void BM_Crc16(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(n, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(link::Crc16Modbus(data.data(), n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK(BM_Memcpy)->Arg(12)->Arg(2048);
BENCHMARK(BM_FeedRtu)->Arg(12)->Arg(2048);
BENCHMARK(BM_FeedTcp)->Arg(12)->Arg(2048);
BENCHMARK(BM_Crc16)->Arg(12)->Arg(2048);

// The in-process transport: Send hands the frame to the peer thread, which
// answers through Feed as a transport's receive thread would; the reply
// event carries the answer back to the waiting requester.
struct Loop {
  LinkEngine engine;
  std::vector<uint8_t> tx = std::vector<uint8_t>(link::kFrameCapacity);
  std::vector<uint8_t> reply = std::vector<uint8_t>(link::kFrameCapacity);
  std::vector<uint8_t> rx = std::vector<uint8_t>(link::kFrameCapacity);
  korvan::platform::Event to_peer{false, false};
  korvan::platform::Event reply_event{false, false};
  std::vector<uint8_t> inbox = std::vector<uint8_t>(link::kFrameCapacity);
  std::vector<uint8_t> answer = std::vector<uint8_t>(link::kFrameCapacity);
  std::atomic<bool> stop{false};
  korvan::platform::Thread peer;

  explicit Loop(uint8_t framing) {
    engine.Init(framing, link::kFrameCapacity, tx.data(), reply.data(), rx.data());
    LinkCallbacks cb;
    // Resetting reply_event before the peer is woken drops a Set left from an earlier reply, so it
    // cannot end the coming wait.
    cb.send = [](LinkEngine& e, const uint8_t* f, uint32_t n) {
      Loop& l = *static_cast<Loop*>(e.owner());
      l.reply_event.Reset();
      std::memcpy(l.inbox.data(), f, n);
      l.to_peer.Set();
      return int32_t{0};
    };
    cb.wait = [](LinkEngine& e, uint32_t ms) {
      static_cast<Loop*>(e.owner())->reply_event.Wait(ms);
      return int32_t{0};
    };
    // Sets the event that the wait callback blocks on, which releases the requester.
    cb.on_reply = [](LinkEngine& e) { static_cast<Loop*>(e.owner())->reply_event.Set(); };
    engine.SetCallbacks(cb);
    // The callbacks capture nothing and reach this Loop through owner(), so the Loop must stay at
    // this address while the engine is in use.
    engine.SetOwner(this);
    engine.SetRetry(2, 5000);
    // The peer starts last, once callbacks and owner are set, because its Feed calls go into this
    // engine.
    peer.Start([this, framing] { Serve(framing); });
  }
  ~Loop() {
    // stop is set before to_peer is woken, so Serve sees it right after Wait returns and leaves
    // its loop. Stop then waits without limit for the thread.
    stop = true;
    to_peer.Set();
    peer.Stop(korvan::platform::kWaitForever);
  }

  // Answers each command message with a 16-byte reply.
  void Serve(uint8_t framing) {
    const size_t h = framing == link::kFramingTcp ? 6 : 0;
    while (to_peer.Wait(korvan::platform::kWaitForever) && !stop) {
      const uint8_t* q = inbox.data() + h;
      uint8_t* r = answer.data() + h;
      const uint16_t length = 16;
      // The reply PDU echoes the unit and bytes 4 to 7, zeroes bytes 8 to 11 and fills bytes 12 to
      // 17 with 0x11. With length 16 that is 18 bytes, which is the value n starts at.
      r[0] = q[0];
      r[1] = link::kFnCommand;
      korvan::StoreLe16(r + 2, length);
      std::memcpy(r + 4, q + 4, 4);  // command and sequence
      korvan::StoreLe32(r + 8, 0);
      std::memset(r + 12, 0x11, length - 10);
      size_t n = length + 2;
      // TCP adds the 6-byte header holding the PDU length 18, making 24 bytes. RTU appends the CRC
      // at offset 18, making 20.
      if (framing == link::kFramingTcp) {
        std::memset(answer.data(), 0, 4);
        korvan::StoreBe16(answer.data() + 4, static_cast<uint16_t>(n));
        n += 6;
      } else {
        korvan::StoreLe16(answer.data() + n, link::Crc16Modbus(answer.data(), n));
        n += 2;
      }
      engine.Feed(answer.data(), static_cast<uint32_t>(n));
    }
  }
};

void RoundTrip(benchmark::State& state, uint8_t framing) {
  Loop loop(framing);
  uint8_t message[8] = {8, 0, 2, 0, 0, 0, '?', 0};
  std::vector<uint8_t> out(link::kFrameCapacity);
  std::vector<double> micros;
  // Reserved up front so that push_back rarely reallocates between timed requests.
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (loop.engine.Request(message, out.data(), 5000) != 0) {
      state.SkipWithError("request failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    // These are indices into the sorted samples: with 1000 samples the median is element 500 and
    // p99 is element 990.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
}

void BM_RequestRoundTripRtu(benchmark::State& state) { RoundTrip(state, link::kFramingRtu); }
void BM_RequestRoundTripTcp(benchmark::State& state) { RoundTrip(state, link::kFramingTcp); }
// Real time is used because each request waits on the peer thread, time that this thread's CPU
// time would not count.
BENCHMARK(BM_RequestRoundTripRtu)->UseRealTime();
BENCHMARK(BM_RequestRoundTripTcp)->UseRealTime();

}  // namespace
