#pragma once
// The configuration file beside the library: "korvandll.ini", section
// "config", keys "logset" (log level, default 0) and "logfile" (log path).
// Read once at start-up; changes take effect at the next load.
#include <cstdint>
#include <string>

namespace korvan::frame {

inline constexpr char kConfigFileName[] = "korvandll.ini";
inline constexpr std::size_t kLogPathMax = 511;

struct Config {
  int32_t log_level = 0;
  std::string log_file;        // as configured, at most 511 characters
  bool default_log_file = true;  // no (or an empty) "logfile": the platform default
};

// The INI file in the directory of the library file itself.
std::string ConfigPath();

// Missing file or keys give the defaults.
Config ReadConfig(const std::string& ini_path);

}  // namespace korvan::frame
