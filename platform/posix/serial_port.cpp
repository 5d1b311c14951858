// Linux serial port: the termios2 interface (any baud rate), poll() for the
// input wait and an eventfd to cut it short.
#include "platform/serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "platform/posix/termios_line.h"

namespace korvan::platform {
namespace {

int PollRetry(pollfd* fds, nfds_t count, int timeout_ms) {
  for (;;) {
    int rc = ::poll(fds, count, timeout_ms);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

bool ReadCounts(int fd, uint32_t* counts) {
  serial_icounter_struct icount{};
  if (::ioctl(fd, TIOCGICOUNT, &icount) != 0) return false;
  counts[0] = static_cast<uint32_t>(icount.frame);
  counts[1] = static_cast<uint32_t>(icount.parity);
  counts[2] = static_cast<uint32_t>(icount.overrun);
  counts[3] = static_cast<uint32_t>(icount.brk);
  counts[4] = static_cast<uint32_t>(icount.buf_overrun);
  return true;
}

// The line as the device has it, or nothing that makes sense for a device
// that is not a terminal.
bool GetTermios(int fd, termios2* t) { return ::ioctl(fd, TCGETS2, t) == 0; }

}  // namespace

struct SerialPort::State {
  int fd = -1;
  int wake_fd = -1;
  int epoll_fd = -1;
  // The driver's line-error counts at the last ClearErrors (frame, parity,
  // overrun, break, buffer overrun), where the driver keeps them.
  std::mutex errors_mutex;  // the two below
  uint32_t error_counts[5] = {};
  bool have_error_counts = false;
  bool hung_up = false;  // WaitEvent only
  bool arrived = false;  // WaitEvent only
};

SerialPort::SerialPort() : state_(std::make_unique<State>()) {}

bool SerialPort::IsOpen() const { return state_->fd >= 0; }

std::string DefaultSerialDevice(int32_t port) { return "/dev/ttyS" + std::to_string(port - 1); }

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& device) {
  Close();
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios2 t{};
  // One owner per port, as on systems where a serial port opens only once:
  // a lock for everyone who asks (this library in any process), and the
  // terminal's exclusive mode for the others.
  if (!GetTermios(fd, &t) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  ::ioctl(fd, TIOCEXCL);
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                       IXANY | IUCLC | IMAXBEL | INPCK | IGNPAR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // A read with nothing queued then fails at once (the descriptor does not
  // block) rather than returning 0, which is left to mean a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  state_->fd = fd;
  state_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state_->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  // Edge-triggered: one event per arrival of input, as a comm event, so that
  // bytes a reader leaves queued do not wake the waiter again and again.
  epoll_event port_event{};
  port_event.events = EPOLLIN | EPOLLET;
  port_event.data.fd = state_->fd;
  epoll_event wake_event{};
  wake_event.events = EPOLLIN;
  wake_event.data.fd = state_->wake_fd;
  if (::ioctl(fd, TCSETS2, &t) != 0 || state_->wake_fd < 0 || state_->epoll_fd < 0 ||
      ::epoll_ctl(state_->epoll_fd, EPOLL_CTL_ADD, state_->fd, &port_event) != 0 ||
      ::epoll_ctl(state_->epoll_fd, EPOLL_CTL_ADD, state_->wake_fd, &wake_event) != 0) {
    Close();
    return false;
  }
  device_ = device;
  std::lock_guard<std::mutex> lock(state_->errors_mutex);
  state_->have_error_counts = ReadCounts(state_->fd, state_->error_counts);
  return true;
}

void SerialPort::Close() {
  if (state_->fd >= 0) {
    // Exclusive mode outlives this descriptor when somebody else holds the
    // terminal open (the far side of a pseudo-terminal): hand it back.
    ::ioctl(state_->fd, TIOCNXCL);
    ::close(state_->fd);
    state_->fd = -1;
  }
  for (int* fd : {&state_->wake_fd, &state_->epoll_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  std::lock_guard<std::mutex> lock(state_->errors_mutex);
  state_->have_error_counts = false;
  state_->hung_up = false;
  state_->arrived = false;
}

bool SerialPort::SetQueues(uint32_t, uint32_t) {
  // The terminal driver's queues have a size of their own.
  return IsOpen();
}

bool SerialPort::SetWriteTimeout(uint32_t ms) {
  write_timeout_ms_ = ms;
  return IsOpen();
}

bool SerialPort::Purge(bool input, bool output) {
  if (!IsOpen()) return false;
  if (!input && !output) return true;
  int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
  return ::ioctl(state_->fd, TCFLSH, which) == 0;
}

bool SerialPort::GetLine(SerialLine* line) const {
  termios2 t{};
  if (!IsOpen() || !GetTermios(state_->fd, &t)) return false;
  *line = LineFromTermios(t);
  return true;
}

bool SerialPort::SetLine(const SerialLine& line) {
  termios2 t{};
  if (!IsOpen() || !GetTermios(state_->fd, &t) || !LineToTermios(line, &t)) return false;
  if (::ioctl(state_->fd, TCSETS2, &t) != 0) return false;
  // Devices without modem lines (pseudo-terminals) refuse these; no matter.
  int dtr = TIOCM_DTR, rts = TIOCM_RTS;
  ::ioctl(state_->fd, TIOCMBIS, &dtr);
  ::ioctl(state_->fd, TIOCMBIC, &rts);
  return true;
}

namespace {

SerialStatus Queues(int fd) {
  SerialStatus s;
  int queued = 0;
  if (::ioctl(fd, TIOCINQ, &queued) == 0 && queued > 0) s.input_queued = static_cast<uint32_t>(queued);
  queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) s.output_queued = static_cast<uint32_t>(queued);
  return s;
}

}  // namespace

bool SerialPort::ClearErrors(SerialStatus* status) {
  if (!IsOpen()) return false;
  SerialStatus s = Queues(state_->fd);
  uint32_t counts[5];
  std::lock_guard<std::mutex> lock(state_->errors_mutex);
  if (state_->have_error_counts && ReadCounts(state_->fd, counts)) {
    for (int i = 0; i < 5; ++i) {
      if (counts[i] != state_->error_counts[i]) s.errors = true;
      state_->error_counts[i] = counts[i];
    }
  }
  if (status) *status = s;
  return true;
}

bool SerialPort::Status(SerialStatus* status) const {
  if (!IsOpen()) return false;
  SerialStatus s = Queues(state_->fd);
  uint32_t counts[5];
  std::lock_guard<std::mutex> lock(state_->errors_mutex);
  if (state_->have_error_counts && ReadCounts(state_->fd, counts)) {
    for (int i = 0; i < 5; ++i) s.errors = s.errors || counts[i] != state_->error_counts[i];
  }
  *status = s;
  return true;
}

SerialEvent SerialPort::WaitEvent() {
  if (!IsOpen()) return SerialEvent::kFailed;
  if (state_->arrived) {
    state_->arrived = false;
    return SerialEvent::kReceived;
  }
  if (state_->hung_up) return SerialEvent::kFailed;
  epoll_event events[2];
  int n;
  do {
    n = ::epoll_wait(state_->epoll_fd, events, 2, -1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return SerialEvent::kFailed;
  bool failed = false, woken = false;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == state_->wake_fd) {
      uint64_t value = 0;
      [[maybe_unused]] ssize_t r = ::read(state_->wake_fd, &value, sizeof value);
      woken = true;
    } else {
      if (events[i].events & (EPOLLHUP | EPOLLERR)) failed = true;
      if (events[i].events & EPOLLIN) state_->arrived = true;
    }
  }
  // A hang-up is reported once (edge-triggered): remember it, so that every
  // later wait fails at once; input that came with it is still handed out.
  if (failed) state_->hung_up = true;
  // An arrival that came with the wake is not seen again (edge-triggered):
  // the next wait reports it.
  if (woken) return SerialEvent::kWoken;
  state_->arrived = false;
  if (failed && Queues(state_->fd).input_queued == 0) return SerialEvent::kFailed;
  return SerialEvent::kReceived;
}

void SerialPort::Wake() {
  if (state_->wake_fd < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->wake_fd, &one, sizeof one);
}

int SerialPort::Read(uint8_t* buffer, uint32_t capacity, uint32_t wait_ms) {
  if (!IsOpen()) return -1;
  if (capacity == 0) return 0;
  for (int round = 0; round < 2; ++round) {
    ssize_t n = ::read(state_->fd, buffer, capacity);
    if (n > 0) return static_cast<int>(n);
    // A terminal reads 0 only once its far side has gone.
    if (n == 0) return -1;
    if (errno == EINTR) {
      --round;
      continue;
    }
    if (errno != EAGAIN) return -1;
    if (round == 1 || wait_ms == 0) break;
    pollfd p{state_->fd, POLLIN, 0};
    if (PollRetry(&p, 1, static_cast<int>(wait_ms)) <= 0) break;
  }
  return 0;
}

int SerialPort::Write(const uint8_t* data, uint32_t length) {
  if (!IsOpen()) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(write_timeout_ms_);
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::write(state_->fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return done > 0 ? static_cast<int>(done) : -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{state_->fd, POLLOUT, 0};
    if (PollRetry(&p, 1, static_cast<int>(left)) <= 0) break;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
  }
  return static_cast<int>(done);
}

}  // namespace korvan::platform
