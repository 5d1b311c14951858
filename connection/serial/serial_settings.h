#pragma once
// Process-wide serial settings and the naming of ports.
//
// Defaults: one set for the whole library, read when a serial port is opened
// or its baud rate changed. Parity and stop bits keep the Windows coding and
// pass through unchanged (platform/serial_port.h).
//
// Ports: a connection string names a port as "COM" and a number n (1 to
// 1024). Its device is, first found:
//   1. the environment variable KORVAN_COMn,
//   2. key "COMn" in section "serial" of korvandll.ini (beside the library),
//   3. /dev/ttyS(n-1) (the platform's default name of COMn).
// A connection string that begins with '/' is a device path itself and
// needs no number.
#include <cstdint>
#include <string>

namespace korvan::connection {

inline constexpr uint32_t kDefaultBaud = 38400;
inline constexpr uint8_t kDefaultSerialUnit = 254;
inline constexpr int32_t kMinComPort = 1;
inline constexpr int32_t kMaxComPort = 1024;

struct SerialDefaults {
  uint32_t baud = kDefaultBaud;
  uint32_t parity = 0;
  uint32_t stop_bits = 0;
  uint8_t unit = kDefaultSerialUnit;
};

SerialDefaults GetSerialDefaults();
void SetSerialDefaultLine(uint32_t baud, uint32_t parity, uint32_t stop_bits);
// The low byte; 0 becomes 254.
void SetSerialDefaultUnit(uint32_t unit);

// What a serial connection string names.
struct SerialTarget {
  int32_t port = 0;    // the n of COMn; 0 for a device path or no number
  std::string device;  // a device path given directly, else empty
};

// The first three characters are skipped whatever they are, then blanks,
// then decimal digits up to the first non-digit (none: 0; beyond 1024 the
// number is kept above 1024 and never wraps into range).
SerialTarget ParseSerialConnectString(const std::string& text);

// The device of COMn by the rule above; ini_path names the configuration
// file to consult (the library's own by default).
std::string DeviceForComPort(int32_t port, const std::string& ini_path);
std::string DeviceForComPort(int32_t port);

}  // namespace korvan::connection
