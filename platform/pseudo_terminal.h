#pragma once
// The controller's end of a pseudo-terminal: what the simulator and tests put
// at the far end of a serial port. The other end is a terminal device (its
// path is slave_path()) that a serial port opens like any other.
//
// The object keeps a descriptor of the device open itself, so that the line
// stays up (no hang-up, settings kept) while ports open and close it. Only
// where the system has pseudo-terminals (POSIX).
#include <cstdint>
#include <span>
#include <string>

#include "platform/serial_port.h"

namespace korvan::platform {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal();

  // A new pseudo-terminal, raw at 38400 baud, 8 data bits, no parity, one
  // stop bit; false with a reason in error when the system refuses.
  bool Open(std::string* error = nullptr);
  void Close();
  bool IsOpen() const { return master_ >= 0; }
  const std::string& slave_path() const { return slave_path_; }

  // Bytes read (what is there, up to buffer's size), 0 when timeout_ms
  // passed (kWaitForever blocks), -2 when woken by Wake(), -1 on error.
  int Read(std::span<uint8_t> buffer, uint32_t timeout_ms);
  // Ends a Read in progress, or the next one.
  void Wake();
  // Writes everything (waiting while the device's input queue is full, at
  // most timeout_ms in all); false when not all of it went.
  bool Write(std::span<const uint8_t> bytes, uint32_t timeout_ms = 5000);
  // The line settings the device's user last set: what a serial port at the
  // other end asked for.
  bool DeviceLine(SerialLine* line) const;
  // Bytes the device has received and nobody read yet.
  uint32_t DeviceQueued() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  int wake_ = -1;
  std::string slave_path_;
};

}  // namespace korvan::platform
