// Arbitrary bytes, in arbitrary pieces, into both framings of the link
// engine: with nothing waiting, and while each kind of request waits (so the
// match, the reply hand-over and the reply checks run on them too).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/link_engine.h"
#include "platform/byte_order.h"

namespace {

using korvan::link::LinkCallbacks;
using korvan::link::LinkEngine;
// Each of the engine's three buffers is this size, and it bounds every length checked below.
constexpr uint32_t kCap = korvan::link::kFrameCapacity;

// Reached from the callbacks through the engine's owner pointer, so that they can feed the input
// and bound pushed messages against this run's receive buffer.
struct Run {
  const uint8_t* data;
  size_t size;
  uint32_t seed;
  uint8_t* receive;
  int waits = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

// The seed fixes the cuts, so a given input always arrives in the same pieces.
void FeedInPieces(LinkEngine& e, Run& run) {
  uint32_t s = run.seed;
  size_t from = 0;
  while (from < run.size) {
    s = s * 1103515245u + 12345u;
    // Pieces run from 1 to 97 bytes; in one step of five the whole remainder goes at once.
    size_t n = 1 + (s >> 16) % 97;
    if ((s >> 8) % 5 == 0) n = run.size - from;
    if (n > run.size - from) n = run.size - from;
    e.Feed(run.data + from, static_cast<uint32_t>(n));
    Check(e.received_count() <= kCap && e.expected_length() <= kCap);
    from += n;
  }
}

void Play(uint8_t framing, uint8_t op, Run& run) {
  std::vector<uint8_t> tx(kCap), reply(kCap), rx(kCap);
  run.receive = rx.data();
  // Cleared so that the second framing's run also gets the input fed on its first wait.
  run.waits = 0;
  LinkEngine e;
  Check(e.Init(framing, kCap, tx.data(), reply.data(), rx.data()) == 0);
  LinkCallbacks cb;
  cb.send = [](LinkEngine&, const uint8_t*, uint32_t n) {
    Check(n <= kCap);
    return int32_t{0};
  };
  // Only the first wait feeds the input, as the reply to the request; later waits add nothing.
  cb.wait = [](LinkEngine& eng, uint32_t) {
    Run& r = *static_cast<Run*>(eng.owner());
    if (r.waits++ == 0) FeedInPieces(eng, r);
    return int32_t{0};
  };
  cb.on_push = [](LinkEngine& eng, const uint8_t* m) {
    Run& r = *static_cast<Run*>(eng.owner());
    const uint16_t length = korvan::LoadLe16(m);
    // A pushed message must carry a length of at least its two length bytes and end inside the
    // receive buffer.
    Check(length >= 2 && m + length <= r.receive + kCap);
  };
  e.SetCallbacks(cb);
  e.SetOwner(&run);
  e.SetRetry(2, 1);

  // From 1 to 130, e.g. a seed of 0 gives 1; the coil buffers get (quantity + 7) / 8 bytes, 17 for
  // 130.
  const uint16_t quantity = static_cast<uint16_t>(1 + run.seed % 130);
  switch (op % 6) {
    case 0:
      FeedInPieces(e, run);
      break;
    case 1: {
      uint8_t message[8] = {8, 0, static_cast<uint8_t>(run.seed), 0, 0, 0, 1, 2};
      std::vector<uint8_t> out(kCap);
      int32_t rc = e.Request(message, out.data(), 10);
      if (rc == 0) Check(korvan::LoadLe16(out.data()) >= 10);
      break;
    }
    case 2: {
      std::vector<uint8_t> coils((quantity + 7) / 8);
      e.ReadCoils(0, quantity, coils.data(), 10);
      break;
    }
    case 3: {
      std::vector<uint16_t> values(quantity);  // exactly the quantity: ASan sees any overrun
      e.ReadRegisters(0, quantity, values.data(), 10);
      break;
    }
    case 4: {
      std::vector<uint8_t> coils((quantity + 7) / 8, 0xA5);
      e.WriteCoils(0, quantity, coils.data(), 10);
      break;
    }
    default: {
      std::vector<uint16_t> values(quantity, 0x1234);
      e.WriteRegisters(0, quantity, values.data(), 10);
      break;
    }
  }
  // Whatever arrived, each request must have finished waiting when it returns.
  Check(!e.waiting());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes are taken as the operation and the seed, and the rest is fed to the
  // engine.
  Run run{data + 2, size - 2, static_cast<uint32_t>(data[1]) * 2654435761u, nullptr};
  Play(korvan::link::kFramingRtu, data[0], run);
  Play(korvan::link::kFramingTcp, data[0], run);
  return 0;
}
