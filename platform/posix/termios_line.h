#pragma once
// Line settings out of a termios2 record (Linux), for the serial port and the
// pseudo-terminal alike.
#include <asm/termbits.h>

#include "platform/serial_port.h"

namespace korvan::platform {

inline SerialLine LineFromTermios(const termios2& t) {
  SerialLine line;
  line.baud = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: line.data_bits = 5; break;
    case CS6: line.data_bits = 6; break;
    case CS7: line.data_bits = 7; break;
    default: line.data_bits = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    line.parity = kParityNone;
  else if (t.c_cflag & CMSPAR)
    line.parity = (t.c_cflag & PARODD) ? kParityMark : kParitySpace;
  else
    line.parity = (t.c_cflag & PARODD) ? kParityOdd : kParityEven;
  line.stop_bits = (t.c_cflag & CSTOPB) ? kStopBitsTwo : kStopBitsOne;
  return line;
}

// The speed code of a standard baud rate; BOTHER (the free form) for any
// other. Standard rates keep their codes so that programs which know only
// those (Wine's serial layer, for one) read the line's speed.
inline tcflag_t SpeedCode(uint32_t baud) {
  struct Rate {
    uint32_t baud;
    tcflag_t code;
  };
  static constexpr Rate kRates[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const Rate& r : kRates)
    if (r.baud == baud) return r.code;
  return BOTHER;
}

// Writes line into t (any baud rate: a standard one by its code, others in
// the free form); false for settings with no termios form (t unchanged).
// Leaves flow control off.
inline bool LineToTermios(const SerialLine& line, termios2* t) {
  if (line.baud == 0) return false;
  tcflag_t size;
  switch (line.data_bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }
  tcflag_t parity;
  switch (line.parity) {
    case kParityNone: parity = 0; break;
    case kParityOdd: parity = PARENB | PARODD; break;
    case kParityEven: parity = PARENB; break;
    case kParityMark: parity = PARENB | CMSPAR | PARODD; break;
    case kParitySpace: parity = PARENB | CMSPAR; break;
    default: return false;
  }
  // No one and a half stop bits here: two is the nearest the driver offers.
  if (line.stop_bits > kStopBitsTwo) return false;
  const tcflag_t stop = line.stop_bits == kStopBitsOne ? 0 : CSTOPB;

  t->c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  const tcflag_t speed = SpeedCode(line.baud);
  t->c_cflag |= speed | (speed << IBSHIFT) | size | parity | stop | CREAD | CLOCAL;
  t->c_ispeed = line.baud;
  t->c_ospeed = line.baud;
  t->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
  // Bytes with a parity error are counted as line errors.
  if (parity != 0) t->c_iflag |= INPCK;
  return true;
}

}  // namespace korvan::platform
