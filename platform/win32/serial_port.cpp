// Windows serial port: the communications functions on a handle opened for
// overlapped I/O. Reads return at once with what is queued (the all-ones read
// interval); the input wait is the comm-event wait, cut short by clearing the
// event mask and setting an event of our own.
#include "platform/serial_port.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

namespace korvan::platform {
namespace {

constexpr DWORD kEventMask = EV_RXCHAR | EV_ERR;
constexpr DWORD kLineErrors = CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_BREAK | CE_RXOVER;

}  // namespace

struct SerialPort::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Held while open, named after the device: one owner per port among the
  // programs on this system, also where the device itself admits more.
  HANDLE owner = nullptr;
  // Manual-reset events of the read, write and comm-event requests; the wake
  // event stays set from Wake until a WaitEvent takes it.
  HANDLE read_event = nullptr;
  HANDLE write_event = nullptr;
  HANDLE wait_event = nullptr;
  HANDLE wake_event = nullptr;
  std::mutex read_mutex;   // one read request at a time
  std::mutex write_mutex;  // one write request at a time
  // ClearCommError always clears: errors it reported to Status are kept
  // here for the next ClearErrors.
  mutable std::mutex errors_mutex;
  bool pending_errors = false;
  bool arrived = false;  // WaitEvent only

  ~State() {
    for (HANDLE e : {read_event, write_event, wait_event, wake_event})
      if (e) CloseHandle(e);
  }
};

SerialPort::SerialPort() : state_(std::make_unique<State>()) {
  state_->read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->write_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->wait_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->wake_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

SerialPort::~SerialPort() { Close(); }

std::string DefaultSerialDevice(int32_t port) { return "\\\\.\\COM" + std::to_string(port); }

bool SerialPort::IsOpen() const { return state_->handle != INVALID_HANDLE_VALUE; }

bool SerialPort::Open(const std::string& device) {
  Close();
  State& s = *state_;
  if (!s.read_event || !s.write_event || !s.wait_event || !s.wake_event) return false;
  // A serial driver admits one open; a device that would admit more (Wine's
  // stand-in for a port) is kept to one owner by the name.
  std::string name = "Local\\korvan-serial-";
  for (char c : device) name += c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  HANDLE owner = CreateMutexA(nullptr, FALSE, name.c_str());
  if (!owner) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(owner);
    return false;
  }
  HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    CloseHandle(owner);
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &dcb)) {
    CloseHandle(h);
    CloseHandle(owner);
    return false;
  }
  // Raw bytes: no flow control, no character replacement, no abort on error.
  dcb.fBinary = TRUE;
  dcb.ByteSize = 8;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = write_timeout_ms_;
  if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &timeouts) || !SetCommMask(h, kEventMask)) {
    CloseHandle(h);
    CloseHandle(owner);
    return false;
  }
  COMSTAT stat{};
  DWORD errors = 0;
  ClearCommError(h, &errors, &stat);
  ResetEvent(s.wake_event);
  // Input that was there before the first wait counts as arrived.
  s.arrived = stat.cbInQue > 0;
  {
    std::lock_guard<std::mutex> lock(s.errors_mutex);
    s.pending_errors = false;
  }
  s.handle = h;
  s.owner = owner;
  device_ = device;
  return true;
}

void SerialPort::Close() {
  State& s = *state_;
  if (s.handle == INVALID_HANDLE_VALUE) return;
  CloseHandle(s.handle);
  s.handle = INVALID_HANDLE_VALUE;
  CloseHandle(s.owner);
  s.owner = nullptr;
}

bool SerialPort::SetQueues(uint32_t input_bytes, uint32_t output_bytes) {
  return IsOpen() && SetupComm(state_->handle, input_bytes, output_bytes);
}

bool SerialPort::SetWriteTimeout(uint32_t ms) {
  write_timeout_ms_ = ms;
  if (!IsOpen()) return false;
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(state_->handle, &timeouts)) return false;
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = ms;
  return SetCommTimeouts(state_->handle, &timeouts);
}

bool SerialPort::Purge(bool input, bool output) {
  if (!IsOpen()) return false;
  DWORD flags = 0;
  if (input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
  if (output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
  return flags == 0 || PurgeComm(state_->handle, flags);
}

bool SerialPort::GetLine(SerialLine* line) const {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!IsOpen() || !GetCommState(state_->handle, &dcb)) return false;
  line->baud = dcb.BaudRate;
  line->data_bits = dcb.ByteSize;
  line->parity = dcb.Parity;
  line->stop_bits = dcb.StopBits;
  return true;
}

bool SerialPort::SetLine(const SerialLine& line) {
  if (line.baud == 0 || line.data_bits < 5 || line.data_bits > 8 || line.parity > kParitySpace ||
      line.stop_bits > kStopBitsTwo)
    return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!IsOpen() || !GetCommState(state_->handle, &dcb)) return false;
  dcb.BaudRate = line.baud;
  dcb.ByteSize = line.data_bits;
  dcb.Parity = line.parity;
  dcb.StopBits = line.stop_bits;
  dcb.fParity = line.parity != kParityNone;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  return SetCommState(state_->handle, &dcb);
}

namespace {

// One ClearCommError: the queue counts and whether it reported a line error.
bool Query(HANDLE h, SerialStatus* status) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(h, &errors, &stat)) return false;
  status->errors = (errors & kLineErrors) != 0;
  status->input_queued = stat.cbInQue;
  status->output_queued = stat.cbOutQue;
  return true;
}

}  // namespace

bool SerialPort::ClearErrors(SerialStatus* status) {
  if (!IsOpen()) return false;
  SerialStatus now;
  if (!Query(state_->handle, &now)) return false;
  std::lock_guard<std::mutex> lock(state_->errors_mutex);
  now.errors = now.errors || state_->pending_errors;
  state_->pending_errors = false;
  if (status) *status = now;
  return true;
}

bool SerialPort::Status(SerialStatus* status) const {
  if (!IsOpen()) return false;
  SerialStatus now;
  if (!Query(state_->handle, &now)) return false;
  std::lock_guard<std::mutex> lock(state_->errors_mutex);
  state_->pending_errors = state_->pending_errors || now.errors;
  now.errors = state_->pending_errors;
  *status = now;
  return true;
}

SerialEvent SerialPort::WaitEvent() {
  if (!IsOpen()) return SerialEvent::kFailed;
  State& s = *state_;
  if (s.arrived) {
    s.arrived = false;
    return SerialEvent::kReceived;
  }
  if (WaitForSingleObject(s.wake_event, 0) == WAIT_OBJECT_0) {
    ResetEvent(s.wake_event);
    return SerialEvent::kWoken;
  }
  // A Wake clears the mask: put it back, so that a wait begun after that
  // Wake still runs (its event, still set, ends it).
  if (!SetCommMask(s.handle, kEventMask)) return SerialEvent::kFailed;
  for (;;) {
    OVERLAPPED request{};
    request.hEvent = s.wait_event;
    ResetEvent(s.wait_event);
    DWORD mask = 0;
    if (!WaitCommEvent(s.handle, &mask, &request)) {
      if (GetLastError() != ERROR_IO_PENDING) return SerialEvent::kFailed;
      const HANDLE both[2] = {s.wait_event, s.wake_event};
      const DWORD which = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      DWORD ignored = 0;
      if (which == WAIT_OBJECT_0 + 1) {
        // Clearing the mask completes the pending wait; its record must be
        // free before it goes out of scope.
        SetCommMask(s.handle, 0);
        CancelIoEx(s.handle, &request);
        if (!GetOverlappedResult(s.handle, &request, &ignored, TRUE)) mask = 0;
      } else if (which != WAIT_OBJECT_0) {
        return SerialEvent::kFailed;
      } else if (!GetOverlappedResult(s.handle, &request, &ignored, TRUE)) {
        // (It waits: Wine may set the event a moment before the request
        // reads as complete.) Wine ends the wait on a line without modem
        // signals (a pseudo-terminal) as aborted when nothing came: only a
        // port that no longer answers has failed.
        if (GetLastError() != ERROR_OPERATION_ABORTED || !ClearCommError(s.handle, nullptr, nullptr))
          return SerialEvent::kFailed;
        mask = 0;
        Sleep(1);
      }
    }
    if (mask & EV_ERR) {
      // The error state is taken now; the next read's ClearErrors reports it.
      SerialStatus ignored;
      Status(&ignored);
    }
    if (WaitForSingleObject(s.wake_event, 0) == WAIT_OBJECT_0) {
      ResetEvent(s.wake_event);
      // An arrival that came with the wake is reported by the next wait.
      if (mask & EV_RXCHAR) s.arrived = true;
      return SerialEvent::kWoken;
    }
    if (mask & EV_RXCHAR) return SerialEvent::kReceived;
    // Nothing we asked for (a line error alone, or a mask changed under
    // the wait): wait again.
    if (!SetCommMask(s.handle, kEventMask)) return SerialEvent::kFailed;
  }
}

void SerialPort::Wake() {
  State& s = *state_;
  if (!s.wake_event) return;
  SetEvent(s.wake_event);
  if (IsOpen()) SetCommMask(s.handle, 0);
}

int SerialPort::Read(uint8_t* buffer, uint32_t capacity, uint32_t wait_ms) {
  if (!IsOpen()) return -1;
  if (capacity == 0) return 0;
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.read_mutex);
  const DWORD start = GetTickCount();
  for (;;) {
    OVERLAPPED request{};
    request.hEvent = s.read_event;
    ResetEvent(s.read_event);
    DWORD got = 0;
    if (!ReadFile(s.handle, buffer, capacity, &got, &request)) {
      if (GetLastError() != ERROR_IO_PENDING) return -1;
      // The read interval makes reads complete at once; a driver that
      // queues this one anyway gets the caller's wait and no more.
      if (WaitForSingleObject(s.read_event, wait_ms) != WAIT_OBJECT_0) CancelIoEx(s.handle, &request);
      if (!GetOverlappedResult(s.handle, &request, &got, TRUE)) {
        const DWORD error = GetLastError();
        if (error != ERROR_OPERATION_ABORTED && error != ERROR_IO_INCOMPLETE) return -1;
      }
    }
    if (got > 0 || wait_ms == 0) return static_cast<int>(got);
    // Nothing queued: look again now and then until the wait is over (the
    // comm-event wait belongs to the watching thread).
    const DWORD spent = GetTickCount() - start;
    if (spent >= wait_ms) return 0;
    SerialStatus now;
    for (DWORD slept = 0; slept < wait_ms - spent; slept += 2) {
      if (!Query(s.handle, &now)) return -1;
      if (now.input_queued > 0) break;
      Sleep(2);
    }
    if (now.input_queued == 0) return 0;
    wait_ms = 0;
  }
}

int SerialPort::Write(const uint8_t* data, uint32_t length) {
  if (!IsOpen()) return -1;
  if (length == 0) return 0;
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.write_mutex);
  OVERLAPPED request{};
  request.hEvent = s.write_event;
  ResetEvent(s.write_event);
  DWORD put = 0;
  if (WriteFile(s.handle, data, length, &put, &request)) return static_cast<int>(put);
  if (GetLastError() != ERROR_IO_PENDING) return -1;
  // The write time-out ends the request in the driver; the margin covers a
  // driver that ignores it.
  if (WaitForSingleObject(s.write_event, write_timeout_ms_ + 1000) != WAIT_OBJECT_0) CancelIoEx(s.handle, &request);
  if (!GetOverlappedResult(s.handle, &request, &put, TRUE)) {
    const DWORD error = GetLastError();
    if (error != ERROR_OPERATION_ABORTED && error != ERROR_SEM_TIMEOUT && error != WAIT_TIMEOUT) return -1;
  }
  return static_cast<int>(put);
}

}  // namespace korvan::platform
