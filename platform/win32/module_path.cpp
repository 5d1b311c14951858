#include "platform/module_path.h"

#include <windows.h>

namespace korvan::platform {

std::string ModulePath() {
  // Any address inside this module identifies it: the library when loaded as
  // one, the program when linked in statically.
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ModulePath), &module)) {
    return {};
  }
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A full buffer may hold a cut path: try a larger one.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::string DirectoryPart(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string DefaultLogPath() { return "c:\\korvan\\korvandll.log"; }

bool CreateParentDirectories(const std::string& path) {
  std::string dir = DirectoryPart(path);
  if (dir.empty()) return true;
  // Each directory from the top. A drive ("c:") or a share ("\\server")
  // cannot be made and need not be: what counts is the last one.
  for (std::size_t at = 1; at < dir.size(); ++at) {
    if (dir[at] == '\\' || dir[at] == '/') CreateDirectoryA(dir.substr(0, at).c_str(), nullptr);
  }
  DWORD attributes = GetFileAttributesA(dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace korvan::platform
