#pragma once
// The serial transport (link type 1): RTU-framed link frames over a serial
// port. The connection string names the port ("COM3", see serial_settings.h
// for the device it stands for) or gives a device path ("/dev/ttyUSB0").
// A ComExtend object per open carries the port and its watch thread, which
// feeds what arrives to the link engine; requests wait on the reply event.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "connection/serial/com_extend.h"
#include "connection/serial/serial_settings.h"
#include "connection/transport.h"

namespace korvan::connection {

// Send writes the rest of a frame at most this often.
inline constexpr int kSendWrites = 10;

class SerialTransport : public Transport {
 public:
  explicit SerialTransport(std::shared_ptr<LinkCore> core);
  ~SerialTransport() override;

  // Takes any string: a number out of range fails the open (20007), not
  // the parse.
  int32_t Parse(std::string& connect_string) override;
  // Port 1 to 1024 (or a device path) opened at 38400 8N1, then the process
  // defaults: unit identifier and line. 20007 when the port cannot be had,
  // 20006 without memory.
  int32_t Open() override;
  // 20001 when the port is not open, 20010 once the device has gone. A frame the port takes only in part
  // within kSendWrites writes still counts as sent: its reply goes missing
  // and the engine's retry handles it.
  int32_t Send(const uint8_t* frame, uint32_t length) override;
  // As every transport, on the reply event; but when the connection's
  // time-out is shorter than the engine's first wait (a fast open, a port
  // search), no single wait outlasts the time-out.
  int32_t Wait(uint32_t ms) override;
  void Close() override;

  // A new line on the open port (the baud-rate change); false when closed
  // or the driver refuses.
  bool SetLine(uint32_t baud, uint32_t parity, uint32_t stop_bits);
  const SerialTarget& target() const { return target_; }
  // The port object while open (tests look at its line and watch thread).
  std::shared_ptr<ComExtend> port() const;

 private:
  SerialTarget target_;
  mutable std::mutex mutex_;  // comm_ against a close
  std::shared_ptr<ComExtend> comm_;
};

// The factory of link type 1; the transport table holds it from its start.
std::unique_ptr<Transport> MakeSerialTransport(std::shared_ptr<LinkCore> core);

}  // namespace korvan::connection
