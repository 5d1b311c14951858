// What arrives over a serial line, from both sides of it: the serial
// connection string a caller gives (up to the first zero byte), and the rest
// as bytes a host sends to the simulator's serial front-end, in pieces,
// through its RTU request reader into the controller, with the line faults
// shaping each reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "connection/serial/serial_settings.h"
#include "sim/engine/controller.h"
#include "sim/engine/framing.h"
#include "sim/faults/fault_injector.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t text_length = zero ? static_cast<size_t>(zero - data) : size;
  const std::string text(reinterpret_cast<const char*>(data), text_length);
  const connection::SerialTarget target = connection::ParseSerialConnectString(text);
  Check(target.port >= 0 && target.port <= connection::kMaxComPort + 1);
  Check(target.device.empty() == (text.empty() || text[0] != '/'));
  if (!zero) return 0;

  static sim::Controller controller(sim::ControllerConfig{.framing = sim::Framing::kRtu});
  sim::FaultSettings settings;
  settings.noise_bytes = 3;
  settings.corrupt_crc_fraction = 0.5;
  settings.lose_byte_fraction = 0.5;
  sim::FaultInjector faults(settings);
  std::unique_ptr<sim::FrameReader> reader = sim::MakeFrameReader(sim::Framing::kRtu);
  std::vector<uint8_t> frame;
  const uint8_t* p = zero + 1;
  size_t left = size - text_length - 1;
  size_t piece = 1;
  while (left > 0) {
    const size_t n = piece < left ? piece : left;
    reader->Push(std::span<const uint8_t>(p, n));
    p += n;
    left -= n;
    piece = piece * 3 % 61 + 1;
    while (reader->Next(&frame)) {
      Check(frame.size() >= 4 && frame.size() <= sim::kFrameCapacity);
      sim::Exchange exchange = controller.HandleFrame(frame, faults.AdmitFn());
      std::vector<sim::Datagram> out;
      faults.Shape(controller, exchange, &out, nullptr);
      for (sim::Datagram& d : out) {
        const size_t before = d.bytes.size();
        faults.ShapeLine(controller.unit(), &d.bytes, nullptr);
        Check(d.bytes.size() + 1 >= before + settings.noise_bytes);
      }
    }
  }
  return 0;
}
