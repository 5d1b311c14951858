// Windows has no pseudo-terminals: the simulator's serial line and the tests
// that put one at the far end of a port run on POSIX. A Windows program
// reaches such a line through a COM port that Wine maps to it.
#include "platform/pseudo_terminal.h"

namespace korvan::platform {

PseudoTerminal::~PseudoTerminal() = default;

bool PseudoTerminal::Open(std::string* error) {
  if (error) *error = "no pseudo-terminals on Windows";
  return false;
}

void PseudoTerminal::Close() {}

int PseudoTerminal::Read(std::span<uint8_t>, uint32_t) { return -1; }

void PseudoTerminal::Wake() {}

bool PseudoTerminal::Write(std::span<const uint8_t>, uint32_t) { return false; }

bool PseudoTerminal::DeviceLine(SerialLine*) const { return false; }

uint32_t PseudoTerminal::DeviceQueued() const { return 0; }

}  // namespace korvan::platform
