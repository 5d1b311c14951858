/*
 * Holds the parsed target and, while open, a shared ComExtend whose watch thread feeds the link
 * core. Open builds a fresh ComExtend each time, opens it, applies the process defaults and only
 * then publishes it under mutex_. Every other method copies it through port() or moves it out
 * under the lock, so a Close on another thread cannot destroy the port during a Send.
 */
#include "connection/serial/serial_transport.h"

#include <algorithm>
#include <new>

#include "frame/error_codes.h"

namespace korvan::connection {

SerialTransport::SerialTransport(std::shared_ptr<LinkCore> core) : Transport(std::move(core)) {}

SerialTransport::~SerialTransport() { Close(); }

int32_t SerialTransport::Parse(std::string& connect_string) {
  target_ = ParseSerialConnectString(connect_string);
  return kOk;
}

int32_t SerialTransport::Open() {
  // A repeated Open first drops the port of the last one.
  Close();
  std::shared_ptr<ComExtend> comm;
  try {
    // A shared_ptr is needed: Open on ComExtend starts the watch thread through weak_from_this.
    comm = std::make_shared<ComExtend>(shared_core());
  } catch (const std::bad_alloc&) {
    return kErrOs;
  }
  const bool opened = target_.device.empty() ? OpenPort(*comm, target_.port) : OpenPort(*comm, target_.device);
  if (!opened) {
    // Also ends the watch thread of a port that opened but failed Setup or SetState.
    comm->Close();
    return kErrCom;
  }
  const SerialDefaults defaults = GetSerialDefaults();
  // The unit identifier reaches the engine before the port is published to Send.
  core().engine.SetUnitId(defaults.unit);
  // Settings the driver refuses leave the port at 38400 8N1.
  comm->SetState(defaults.baud, 8, defaults.parity, defaults.stop_bits);
  std::lock_guard<std::mutex> lock(mutex_);
  comm_ = std::move(comm);
  return kOk;
}

int32_t SerialTransport::Send(const uint8_t* frame, uint32_t length) {
  std::shared_ptr<ComExtend> comm = port();
  if (!comm || !comm->IsOpen()) return kErrUnknown;
  if (comm->failed()) return kErrSendFailed;
  uint32_t sent = 0;
  // Each write goes on from where the last stopped; a write that takes nothing still uses up one
  // of the kSendWrites tries.
  for (int i = 0; i < kSendWrites && sent < length; ++i) sent += comm->Write(frame + sent, length - sent);
  return kOk;
}

int32_t SerialTransport::Wait(uint32_t ms) {
  const uint32_t timeout = core().timeout_ms.load(std::memory_order_relaxed);
  // For example a time-out of 500 against a first wait of 1000 turns a 1000 ms wait into 500; a
  // time-out at or above that wait leaves ms as asked.
  if (timeout < core().engine.base_wait()) ms = std::min(ms, timeout);
  return Transport::Wait(ms);
}

void SerialTransport::Close() {
  std::shared_ptr<ComExtend> comm;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    comm = std::move(comm_);
  }
  // Closed outside the lock, since stopping the watch thread can take up to kThreadStopMs.
  if (comm) comm->Close();
}

bool SerialTransport::SetLine(uint32_t baud, uint32_t parity, uint32_t stop_bits) {
  std::shared_ptr<ComExtend> comm = port();
  return comm && comm->SetState(baud, 8, parity, stop_bits);
}

std::shared_ptr<ComExtend> SerialTransport::port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return comm_;
}

std::unique_ptr<Transport> MakeSerialTransport(std::shared_ptr<LinkCore> core) {
  return std::make_unique<SerialTransport>(std::move(core));
}

}  // namespace korvan::connection
