#pragma once
// A serial port as the serial transport drives it: opened exclusively, raw
// 8-bit bytes, reads that return at once with what is queued, writes bounded
// by a time-out, and a wait for input that another thread can cut short.
//
// The shape follows the system's serial interfaces on both sides: on POSIX a
// termios device watched with poll(); on Windows a handle opened for
// overlapped I/O, where WaitEvent is the comm-event wait (EV_RXCHAR|EV_ERR),
// Wake is SetCommMask(0) plus the wait's event, ClearErrors is
// ClearCommError, and SetWriteTimeout sets the write total constant.
//
// Threads: one thread may sit in WaitEvent and Read while another writes;
// Wake may come from any thread. Close must not race with either: the owner
// stops its waiting thread first.
#include <cstdint>
#include <memory>
#include <string>

namespace korvan::platform {

// Line settings. Parity and stop bits use the Windows coding, which callers
// pass through unchanged: parity 0 none, 1 odd, 2 even, 3 mark, 4 space;
// stop bits 0 one, 1 one and a half, 2 two.
struct SerialLine {
  uint32_t baud = 38400;
  uint8_t data_bits = 8;
  uint8_t parity = 0;
  uint8_t stop_bits = 0;
  bool operator==(const SerialLine&) const = default;
};

inline constexpr uint8_t kParityNone = 0;
inline constexpr uint8_t kParityOdd = 1;
inline constexpr uint8_t kParityEven = 2;
inline constexpr uint8_t kParityMark = 3;
inline constexpr uint8_t kParitySpace = 4;
inline constexpr uint8_t kStopBitsOne = 0;
inline constexpr uint8_t kStopBitsOneAndHalf = 1;
inline constexpr uint8_t kStopBitsTwo = 2;

struct SerialStatus {
  // A framing, parity, overrun or break error since the last ClearErrors.
  bool errors = false;
  uint32_t input_queued = 0;
  uint32_t output_queued = 0;
};

enum class SerialEvent : uint8_t {
  kReceived,  // input is queued
  kWoken,     // Wake() was called
  kFailed,    // the device went away or the wait failed: no further events
};

class SerialPort {
 public:
  SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Opens the device for reading and writing, for this port alone (another
  // open of the same device, by this process or another, is refused), raw:
  // no echo, no line editing, no character translation, no flow control.
  // False when the device is missing, is no serial device or is taken.
  bool Open(const std::string& device);
  void Close();
  bool IsOpen() const;

  // Driver queue sizes; the system may treat them as a hint.
  bool SetQueues(uint32_t input_bytes, uint32_t output_bytes);
  // How long one Write may wait for room in the output queue.
  bool SetWriteTimeout(uint32_t ms);
  // Throws away what is queued in either direction.
  bool Purge(bool input, bool output);

  bool GetLine(SerialLine* line) const;
  // Any baud rate the driver takes, not only the standard ones; modem lines:
  // DTR on, RTS off (where the device has them); no flow control.
  bool SetLine(const SerialLine& line);

  // Queue counts and whether a line error happened; clears the error state.
  bool ClearErrors(SerialStatus* status);
  // The same without clearing it.
  bool Status(SerialStatus* status) const;

  // Blocks until input arrives, Wake() is called or the device fails. Like
  // the comm event it stands for, it reports an arrival once: bytes left
  // queued after a read do not end the next wait, new bytes do (input that
  // is already queued when the port opens counts as arrived).
  SerialEvent WaitEvent();
  // Ends a WaitEvent in progress, or the next one.
  void Wake();

  // At most capacity bytes of what is queued; waits up to wait_ms when
  // nothing is. Bytes read, or -1 when the device failed.
  int Read(uint8_t* buffer, uint32_t capacity, uint32_t wait_ms);
  // Bytes written within the write time-out (possibly fewer than length),
  // or -1 when the device failed.
  int Write(const uint8_t* data, uint32_t length);

  const std::string& device() const { return device_; }

 private:
  // The system's handles and the wait's bookkeeping, per implementation.
  struct State;
  std::unique_ptr<State> state_;
  uint32_t write_timeout_ms_ = 2000;
  std::string device_;
};

// The device a port number names when nothing else names it: /dev/ttyS(n-1)
// on POSIX, \\.\COMn on Windows.
std::string DefaultSerialDevice(int32_t port);

}  // namespace korvan::platform
