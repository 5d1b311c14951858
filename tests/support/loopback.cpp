#include "loopback.h"

#include <atomic>

#include "platform/process.h"

namespace korvan::testsupport {
namespace {

constexpr uint32_t kSecond = 254;  // 127.1 .. 127.254
constexpr uint32_t kThird = 256;
constexpr uint32_t kFourth = 254;  // .1 .. .254
constexpr uint32_t kSpace = kSecond * kThird * kFourth;

uint32_t Start() {
  uint64_t z = static_cast<uint64_t>(platform::ProcessId()) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 29)) * 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>((z ^ (z >> 32)) % kSpace);
}

std::atomic<uint32_t> g_next{Start()};

}  // namespace

uint32_t NextLoopbackCandidate() {
  uint32_t index = g_next.fetch_add(1) % kSpace;
  uint32_t fourth = index % kFourth + 1;
  uint32_t third = (index / kFourth) % kThird;
  uint32_t second = index / (kFourth * kThird) + 1;
  return (127u << 24) | (second << 16) | (third << 8) | fourth;
}

uint32_t BindFreeLoopback(platform::UdpSocket* socket, uint16_t port, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    uint32_t address = NextLoopbackCandidate();
    // Create runs before every bind, and a failed Create ends the search at once.
    if (!socket->Create()) return 0;
    if (socket->Bind({address, port})) return address;
  }
  socket->Close();
  return 0;
}

std::string LoopbackText(uint32_t address) { return platform::FormatIpv4(address); }

}  // namespace korvan::testsupport
