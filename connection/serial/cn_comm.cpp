/*
 * Wraps a platform serial port with an open flag and an optional watch thread that sleeps in the
 * port's event wait and calls the virtual OnReceive while queued input stays above the threshold
 * and keeps shrinking. Open opens the device chosen by SetPort or SetDevice and may start the
 * watch; Close stops the watch and closes the descriptor only once the thread has ended. The watch
 * thread holds a shared_ptr to the object, so StartWatch works only on an object already owned by
 * one. OpenPort runs the usual order: choose the device, Open, Setup, then SetState.
 */
#include "connection/serial/cn_comm.h"

#include <algorithm>

#include "connection/serial/serial_settings.h"
#include "connection/transport.h"

namespace korvan::connection {

cnComm::cnComm(bool overlapped, bool watch_on_open) : overlapped_(overlapped), watch_on_open_(watch_on_open) {}

cnComm::~cnComm() { cnComm::Close(); }

void cnComm::Close() {
  // A second Close after a watch thread outlived the first still runs, so it can try again to stop
  // that thread and give back the descriptor.
  if (!IsOpen() && !port_.IsOpen()) return;
  open_.store(false, std::memory_order_release);
  // Taken before StopWatch, which returns false both when no thread ran and when it did not end in
  // time; the pair tells these apart.
  const bool had_watch = watch_thread_.Running();
  const bool ended = StopWatch(kThreadStopMs);
  // A watch thread that did not end still waits on the descriptor: it stays
  // open until the thread lets go of this object.
  if (!had_watch || ended) port_.Close();
}

void cnComm::OnReceive() {}

bool cnComm::Open() {
  // The same object never reopens under a watch thread that outlived its
  // close (it still owns the descriptor).
  if (port_.IsOpen() && !IsOpen()) return false;
  if (IsOpen()) Close();
  // An empty device, as when neither SetPort nor SetDevice was called, fails without touching the
  // port.
  if (device_.empty() || !port_.Open(device_)) return false;
  // Cleared so a fresh open does not carry the device-gone mark of an earlier one.
  failed_.store(false, std::memory_order_release);
  open_.store(true, std::memory_order_release);
  if (!watch_on_open_) return true;
  if (StartWatch()) return true;
  // The watch could not start (no owning shared_ptr, or the thread failed): the port is closed
  // again rather than left open without its watch.
  Close();
  return false;
}

bool cnComm::Setup() {
  if (!IsOpen()) return false;
  return port_.SetQueues(kSerialQueueBytes, kSerialQueueBytes) && port_.SetWriteTimeout(kSerialWriteTimeoutMs) &&
         port_.Purge(true, true);
}

void cnComm::SetPort(int32_t port) {
  port_number_ = port;
  device_ = DeviceForComPort(port);
}

void cnComm::SetDevice(const std::string& device) {
  port_number_ = 0;
  device_ = device;
}

bool cnComm::SetState(uint32_t baud, uint32_t data_bits, uint32_t parity, uint32_t stop_bits) {
  // These three are one byte each on the line; larger values are refused rather than cut down.
  if (!IsOpen() || data_bits > 0xFF || parity > 0xFF || stop_bits > 0xFF) return false;
  return port_.SetLine({baud, static_cast<uint8_t>(data_bits), static_cast<uint8_t>(parity),
                        static_cast<uint8_t>(stop_bits)});
}

uint32_t cnComm::Read(uint8_t* buffer, uint32_t capacity, uint32_t wait_ms) {
  if (!IsOpen() || capacity == 0) return 0;
  // Every early return below leaves the caller an empty, 0-terminated buffer.
  buffer[0] = 0;
  platform::SerialStatus s;
  if (!port_.ClearErrors(&s)) return 0;
  if (s.errors) {
    // Bytes around a framing or parity error cannot be trusted.
    port_.Purge(true, false);
    return 0;
  }
  if (s.input_queued == 0) return 0;
  // At most capacity - 1 so the 0 byte fits: capacity 2048 with 3000 queued reads 2047 and writes
  // the 0 at index 2047.
  int n = port_.Read(buffer, std::min(s.input_queued, capacity - 1), wait_ms);
  const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
  buffer[count] = 0;
  return count;
}

uint32_t cnComm::Write(const uint8_t* buffer, uint32_t length) {
  if (!IsOpen()) return 0;
  platform::SerialStatus s;
  // A pending line error purges only the transmit side before this write.
  if (port_.Status(&s) && s.errors) port_.Purge(false, true);
  int n = port_.Write(buffer, length);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

bool cnComm::StartWatch() {
  if (watch_thread_.Running()) return false;
  // Fails when the object is not owned by a shared_ptr; the copy is what keeps the object alive
  // for the thread.
  std::shared_ptr<cnComm> self = weak_from_this().lock();
  if (!self) return false;
  // Set before the thread starts so its first loop check already sees true.
  watch_running_.store(true, std::memory_order_release);
  if (watch_thread_.Start([self] { self->Watch(); })) return true;
  watch_running_.store(false, std::memory_order_release);
  return false;
}

bool cnComm::StopWatch(uint32_t wait_ms) {
  if (!watch_thread_.Running()) return false;
  watch_running_.store(false, std::memory_order_release);
  // Breaks WaitEvent so the thread can see the cleared flag.
  port_.Wake();
  return watch_thread_.Stop(wait_ms);
}

void cnComm::Watch() {
  auto running = [this] { return watch_running_.load(std::memory_order_acquire); };
  while (running()) {
    const platform::SerialEvent event = port_.WaitEvent();
    // Checked again after the wait so a stop woken by Wake ends without handling the event.
    if (!running()) break;
    if (event == platform::SerialEvent::kFailed) {
      failed_.store(true, std::memory_order_release);
      OnWatchFailed();
      break;
    }
    if (event != platform::SerialEvent::kReceived) continue;
    // Everything queued now, in reads of at most a buffer each; a receiver
    // that takes nothing is not asked again until more arrives.
    platform::SerialStatus s;
    uint32_t before = UINT32_MAX;
    // With threshold 0 and 500 queued, a receiver that reads all 500 leaves 0, ending the loop;
    // the base OnReceive reads nothing, so 500 is not below 500 and the loop ends after one call.
    while (running() && port_.Status(&s) && s.input_queued > receive_threshold_ && s.input_queued < before) {
      before = s.input_queued;
      OnReceive();
    }
  }
}

bool OpenPort(cnComm& comm, int32_t port) {
  // The range is checked before SetPort, so no device name is looked up for a bad number.
  if (port < kMinComPort || port > kMaxComPort) return false;
  comm.SetPort(port);
  return comm.Open() && comm.Setup() && comm.SetState(kDefaultBaud, 8, 0, 0);
}

bool OpenPort(cnComm& comm, const std::string& device) {
  comm.SetDevice(device);
  return comm.Open() && comm.Setup() && comm.SetState(kDefaultBaud, 8, 0, 0);
}

}  // namespace korvan::connection
