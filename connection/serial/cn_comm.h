#pragma once
// cnComm: a general serial port with a watch thread. The watch thread sleeps
// in the port's event wait and calls OnReceive when input has arrived; a
// derived class (ComExtend) decides what becomes of the bytes.
//
// Lifetime: an object lives in a std::shared_ptr, because its watch thread
// co-owns it. StopWatch gives the thread a bounded time to end and then
// leaves it running on its own (a thread is never killed); the object, and
// the port's descriptor with it, then go when that thread ends. Until then a
// closed object only looks closed: it reads and writes nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_port.h"
#include "platform/thread.h"

namespace korvan::connection {

// Reads return at once with what is queued; a write may wait this long.
inline constexpr uint32_t kSerialWriteTimeoutMs = 2000;
inline constexpr uint32_t kSerialQueueBytes = 2048;

class cnComm : public std::enable_shared_from_this<cnComm> {
 public:
  // overlapped: kept for the port's open flags (every serial connection
  // asks for it). watch_on_open: Open also starts the watch thread.
  explicit cnComm(bool overlapped = true, bool watch_on_open = true);
  cnComm(const cnComm&) = delete;
  cnComm& operator=(const cnComm&) = delete;
  virtual ~cnComm();

  // Stops the watch thread (100 ms at most) and closes the port.
  virtual void Close();
  // Called on the watch thread when more than the receive threshold is
  // queued. The base class has nobody to tell and leaves the bytes queued.
  virtual void OnReceive();
  // Opens the device named by SetPort or SetDevice; with watch-on-open also
  // starts the watch thread, and closes the port again when it cannot.
  virtual bool Open();
  // Queues, time-outs (reads return at once, writes wait at most
  // kSerialWriteTimeoutMs), then both directions purged.
  virtual bool Setup();

  // The port n of COMn; its device follows the naming rule of
  // serial_settings.h.
  void SetPort(int32_t port);
  // A device path given directly (port number 0).
  void SetDevice(const std::string& device);
  // 8 data bits in practice; parity and stop bits in the Windows coding.
  // DTR on, RTS off, no flow control.
  bool SetState(uint32_t baud, uint32_t data_bits, uint32_t parity, uint32_t stop_bits);
  // Up to capacity - 1 bytes of what is queued, a 0 byte after them; waits
  // at most wait_ms. 0 when closed, on a line error (the input is purged)
  // or when nothing is queued.
  uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t wait_ms);
  // Bytes taken by the port (a line error first purges the output side).
  uint32_t Write(const uint8_t* buffer, uint32_t length);
  bool StartWatch();
  // Fails when no watch thread runs, or when it did not end within wait_ms
  // (it then ends on its own).
  bool StopWatch(uint32_t wait_ms);

  bool IsOpen() const { return open_.load(std::memory_order_acquire); }
  int32_t port() const { return port_number_; }
  const std::string& device() const { return device_; }
  bool watching() const { return watch_thread_.Running(); }
  // The watch thread found the device gone (unplugged, far end closed).
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  void set_receive_threshold(uint32_t bytes) { receive_threshold_ = bytes; }
  bool GetState(platform::SerialLine* line) const { return IsOpen() && port_.GetLine(line); }

 protected:
  // Called on the watch thread when the port has failed for good (the
  // device went away), just before the thread ends.
  virtual void OnWatchFailed() {}

 private:
  void Watch();

  platform::SerialPort port_;
  std::atomic<bool> open_{false};
  std::atomic<bool> watch_running_{false};
  std::atomic<bool> failed_{false};
  platform::Thread watch_thread_;
  const bool overlapped_;
  const bool watch_on_open_;
  uint32_t receive_threshold_ = 0;
  int32_t port_number_ = 0;
  std::string device_;
};

// Port numbers 1 to 1024 only: anything else fails without touching a
// device. SetPort, Open, Setup, then 38400 baud 8N1.
bool OpenPort(cnComm& comm, int32_t port);
// The same for a device given by its path.
bool OpenPort(cnComm& comm, const std::string& device);

}  // namespace korvan::connection
