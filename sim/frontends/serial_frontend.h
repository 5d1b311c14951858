#pragma once
// The simulator on a serial line: the controller's end of a pseudo-terminal,
// whose other end (device_path()) a host opens as its serial port. RTU
// framing; one thread reads what the host sends, cuts it into request
// frames, lets the controller answer and writes the replies back, one after
// the other as a controller on a half-duplex line does.
//
// The line has settings of its own (38400 8N1 unless told otherwise). Bytes
// the host sends at another baud rate or with other stop bits would arrive
// garbled at a real controller: they are dropped here, and so are replies
// while the host's settings differ. (A pseudo-terminal does not pass on
// parity or data bits, so those cannot be compared.) After answering a baud-rate change (command 226) the
// controller moves to the new rate.
//
// Faults: the fault injector's request drops, reply losses and delays (a
// slow controller: the line stays busy meanwhile), plus the line faults
// (lost bytes, a wrong CRC, noise before a frame, bytes trickling out).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/serial_port.h"
#include "platform/thread.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"

namespace korvan::sim {

struct SerialFrontEndOptions {
  platform::SerialLine line;  // the controller's own settings
  // One line per exchange when set; called on the front-end's thread.
  std::function<void(const std::string&)> log;
};

class SerialFrontEnd {
 public:
  // The controller must use RTU framing. Faults may be null (none).
  SerialFrontEnd(std::shared_ptr<Controller> controller, std::shared_ptr<FaultInjector> faults);
  SerialFrontEnd(const SerialFrontEnd&) = delete;
  SerialFrontEnd& operator=(const SerialFrontEnd&) = delete;
  ~SerialFrontEnd();

  // Opens a pseudo-terminal and starts the thread. False (with a reason in
  // error) when the system refuses; nothing is left open.
  bool Start(const SerialFrontEndOptions& options, std::string* error = nullptr);
  void Stop();
  bool running() const;

  // The terminal device a host opens ("/dev/pts/N"); empty when stopped.
  std::string device_path() const;
  // The controller's line now (a baud-rate change moves it).
  platform::SerialLine line() const;
  // What the host's end is set to now (false when stopped).
  bool host_line(platform::SerialLine* line) const;
  // Bytes dropped because the host's settings differed from the line's.
  uint64_t garbled_bytes() const;

  // Writes a push message now, unasked. False when stopped or the host's
  // settings differ (it would arrive garbled).
  bool SendPush(uint16_t type, uint32_t value, std::span<const uint8_t> payload);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  platform::Thread thread_;
};

// "38400 8N1"; parity letters N O E M S, stop bits 1, 1.5 or 2.
std::string FormatLine(const platform::SerialLine& line);

}  // namespace korvan::sim
