/*
 * Keeps the process-wide line defaults and unit identifier in separate relaxed atomics, so a read
 * racing SetSerialDefaultLine may mix old and new values. Also parses serial connection strings
 * into a port number or device path, and turns COMn into a device name by environment,
 * configuration file, then platform default.
 */
#include "connection/serial/serial_settings.h"

#include <atomic>
#include <cstdlib>

#include "frame/config.h"
#include "platform/profile_reader.h"
#include "platform/serial_port.h"

namespace korvan::connection {
namespace {

std::atomic<uint32_t> g_baud{kDefaultBaud};
std::atomic<uint32_t> g_parity{0};
std::atomic<uint32_t> g_stop_bits{0};
std::atomic<uint8_t> g_unit{kDefaultSerialUnit};

constexpr char kSerialSection[] = "serial";
constexpr char kEnvironmentPrefix[] = "KORVAN_";

}  // namespace

SerialDefaults GetSerialDefaults() {
  SerialDefaults d;
  d.baud = g_baud.load(std::memory_order_relaxed);
  d.parity = g_parity.load(std::memory_order_relaxed);
  d.stop_bits = g_stop_bits.load(std::memory_order_relaxed);
  d.unit = g_unit.load(std::memory_order_relaxed);
  return d;
}

void SetSerialDefaultLine(uint32_t baud, uint32_t parity, uint32_t stop_bits) {
  g_baud.store(baud, std::memory_order_relaxed);
  g_parity.store(parity, std::memory_order_relaxed);
  g_stop_bits.store(stop_bits, std::memory_order_relaxed);
}

void SetSerialDefaultUnit(uint32_t unit) {
  const uint8_t low = static_cast<uint8_t>(unit & 0xFF);
  // For example 0x100 keeps low byte 0 and becomes 254; 0x1FF becomes 255.
  g_unit.store(low == 0 ? kDefaultSerialUnit : low, std::memory_order_relaxed);
}

SerialTarget ParseSerialConnectString(const std::string& text) {
  SerialTarget target;
  // A device path keeps port 0 and is used as given.
  if (!text.empty() && text[0] == '/') {
    target.device = text;
    return target;
  }
  size_t i = 3;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  int64_t number = 0;
  // The clamp also keeps the sum from overflowing: "COM99999" reaches 1025 at its fourth digit and
  // stays 1025, which OpenPort refuses.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = number * 10 + (text[i] - '0');
    // Stays out of range however many digits follow.
    if (number > kMaxComPort) number = kMaxComPort + 1;
  }
  target.port = static_cast<int32_t>(number);
  return target;
}

std::string DeviceForComPort(int32_t port, const std::string& ini_path) {
  const std::string key = "COM" + std::to_string(port);
  // A variable that is set but empty counts as unset.
  if (const char* named = std::getenv((kEnvironmentPrefix + key).c_str()); named && *named) return named;
  // An empty configured value also falls through to the platform default.
  if (auto configured = platform::ProfileReader(ini_path).Find(kSerialSection, key); configured && !configured->empty())
    return *configured;
  return platform::DefaultSerialDevice(port);
}

std::string DeviceForComPort(int32_t port) { return DeviceForComPort(port, frame::ConfigPath()); }

}  // namespace korvan::connection
