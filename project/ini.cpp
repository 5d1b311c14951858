/*
 * Keeps an optional path and opens a fresh profile reader for each lookup, so every lookup reads
 * the file's current contents.
 */
#include "project/ini.h"

#include "platform/profile_reader.h"
#include "project/host_file.h"

namespace korvan::project {

CIni::~CIni() = default;

const char* CIni::SetPath(const char* path) {
  if (path) {
    path_ = path;
  } else if (path_) {
    // The path then stays kept as empty text, so SetPath returns "" rather than null.
    path_->clear();
  }
  return path_ ? path_->c_str() : nullptr;
}

std::string CIni::GetString(const char* section, const char* key, const char* fallback) const {
  std::string value = fallback ? fallback : "";
  if (!section || !key || !path_) return value;
  platform::ProfileReader reader(HostPath(*path_));
  return reader.GetString(section, key, value);
}

}  // namespace korvan::project
