/*
 * Finds the file this code was loaded from through dladdr and picks the default log path from
 * XDG_STATE_HOME, HOME or the password database, in that order. CreateParentDirectories builds the
 * directories above a path one prefix at a time.
 */
#include "platform/module_path.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace korvan::platform {

std::string ModulePath() {
  Dl_info info{};
  // Any address inside this module identifies it.
  if (dladdr(reinterpret_cast<const void*>(&ModulePath), &info) == 0 || !info.dli_fname || !*info.dli_fname) {
    return {};
  }
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec);
  // When the name cannot be made absolute it is returned as the loader gave it.
  if (ec) return info.dli_fname;
  // lexically_normal removes "." and ".." parts without touching the file system; symbolic links
  // stay as they are.
  return path.lexically_normal().string();
}

std::string DirectoryPart(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string DefaultLogPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored.
  if (state && state[0] == '/') return std::string(state) + "/korvan/korvandll.log";
  const char* home = std::getenv("HOME");
  std::string home_dir = home && home[0] == '/' ? home : "";
  if (home_dir.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') home_dir = pw->pw_dir;
  }
  if (!home_dir.empty()) return home_dir + "/.local/state/korvan/korvandll.log";
  return "/var/tmp/korvan/korvandll.log";
}

bool CreateParentDirectories(const std::string& path) {
  std::string dir = DirectoryPart(path);
  if (dir.empty()) return true;
  // Starting at 1 skips the root slash; for "/a/b/c.log" this makes "/a" and then "/a/b", each
  // with mode 0700 when created.
  for (std::size_t at = 1; at < dir.size(); ++at) {
    if (dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  // EEXIST is also returned when a plain file holds the name, so the last directory is checked to
  // really be one.
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace korvan::platform
