/*
 * Creates a pseudo-terminal pair and drives its master side as a byte stream, while holding the
 * device side open itself. Open puts the device side in raw mode with the default line and creates
 * an eventfd. Read waits on the master and that eventfd together, so a Wake from another thread
 * ends a wait with -2. Close releases the three descriptors; the destructor, the start of Open and
 * every failure inside Open all call it.
 */
#include "platform/pseudo_terminal.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/event.h"
#include "platform/posix/termios_line.h"

namespace korvan::platform {
namespace {

// Restarts poll when a signal interrupts it, passing the same timeout again on each restart.
int PollRetry(pollfd* fds, nfds_t count, int timeout_ms) {
  for (;;) {
    int rc = ::poll(fds, count, timeout_ms);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

}  // namespace

PseudoTerminal::~PseudoTerminal() { Close(); }

bool PseudoTerminal::Open(std::string* error) {
  Close();
  // Records the failing step with errno's text, then closes whatever was opened so far.
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    Close();
    return false;
  };
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail("unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  slave_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) return fail("open the terminal device");
  termios2 t{};
  if (::ioctl(slave_, TCGETS2, &t) != 0) return fail("TCGETS2");
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = CREAD | CLOCAL;
  LineToTermios(SerialLine{}, &t);
  // With both at zero, reads on the device side return at once with whatever is queued.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::ioctl(slave_, TCSETS2, &t) != 0) return fail("TCSETS2");
  int flags = ::fcntl(master_, F_GETFL);
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return fail("eventfd");
  return true;
}

void PseudoTerminal::Close() {
  for (int* fd : {&master_, &slave_, &wake_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  slave_path_.clear();
}

int PseudoTerminal::Read(std::span<uint8_t> buffer, uint32_t timeout_ms) {
  if (master_ < 0) return -1;
  pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
  int rc = PollRetry(fds, 2, timeout_ms == kWaitForever ? -1 : static_cast<int>(timeout_ms));
  if (rc < 0) return -1;
  // A wake takes precedence: if the eventfd fired, its counter is drained and -2 is returned even
  // when data is ready too.
  if (fds[1].revents & POLLIN) {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(wake_, &value, sizeof value);
    return -2;
  }
  if (rc == 0) return 0;
  for (;;) {
    ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    // Ready but nothing there: taken meanwhile, or a hang-up that cannot
    // happen while the device is held open here.
    if (n < 0 && errno == EAGAIN) return 0;
    return -1;
  }
}

void PseudoTerminal::Wake() {
  if (wake_ < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

bool PseudoTerminal::Write(std::span<const uint8_t> bytes, uint32_t timeout_ms) {
  if (master_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    // Each EAGAIN waits for room only for what is left of timeout_ms, so the whole write is
    // bounded by it; false means not every byte went out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{master_, POLLOUT, 0};
    if (PollRetry(&p, 1, static_cast<int>(left)) < 0) return false;
  }
  return true;
}

bool PseudoTerminal::DeviceLine(SerialLine* line) const {
  termios2 t{};
  if (slave_ < 0 || ::ioctl(slave_, TCGETS2, &t) != 0) return false;
  *line = LineFromTermios(t);
  return true;
}

uint32_t PseudoTerminal::DeviceQueued() const {
  int queued = 0;
  // This is the count of bytes written through the master that the device side has not yet read;
  // it is 0 when the query fails.
  if (slave_ < 0 || ::ioctl(slave_, TIOCINQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<uint32_t>(queued);
}

}  // namespace korvan::platform
