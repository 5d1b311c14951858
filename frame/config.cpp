#include "frame/config.h"

#include "platform/module_path.h"
#include "platform/profile_reader.h"

namespace korvan::frame {

std::string ConfigPath() { return platform::DirectoryPart(platform::ModulePath()) + kConfigFileName; }

Config ReadConfig(const std::string& ini_path) {
  platform::ProfileReader ini(ini_path);
  Config config;
  config.log_level = ini.GetInt("config", "logset", 0);
  std::string file = ini.GetString("config", "logfile", "");
  if (file.empty()) {
    // An empty value would name no file at all; it means the default.
    config.log_file = platform::DefaultLogPath();
  } else {
    config.log_file = file.substr(0, kLogPathMax);
    config.default_log_file = false;
  }
  return config;
}

}  // namespace korvan::frame
