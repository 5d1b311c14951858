/*
 * Places each file area of the controller under one directory and appends lines to the controller
 * log, which is the file "log" in the top area and is read, extended and written back whole for
 * every line.
 */
#include "sim/controller/storage.h"

namespace korvan::sim {

bool Storage::UseDirectory(const std::filesystem::path& directory, std::string* error) {
  const std::pair<FileArea*, const char*> areas[] = {
      {&three_files, "3files"}, {&files, "files"}, {&flash, "flash"}, {&ram_files, "ram"}, {&firmware, "firmware"},
  };
  for (const auto& [area, name] : areas)
    if (!area->UseDirectory(directory / name, error)) return false;
  return top.UseDirectory(directory, error);
}

void Storage::Log(const std::string& line) {
  std::vector<uint8_t> log;
  top.Read("log", &log);
  log.insert(log.end(), line.begin(), line.end());
  log.push_back('\n');
  top.Write("log", log);
}

}  // namespace korvan::sim
