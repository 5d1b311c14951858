/*
 * Splits paths at their last separator, as IsPathSeparator decides, and compares or extracts
 * extensions using ASCII-only lower-casing. Joins a directory and a member name, adding a
 * backslash where needed.
 */
#include "project/paths.h"

#include "frame/error_codes.h"
#include "project/host_file.h"

namespace korvan::project {

namespace {

// Only ASCII letters change.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t LastSeparator(std::string_view path) {
  // Scans from the end and returns the separator's index, or npos when there is none.
  for (size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string DirectoryOf(std::string_view path) {
  size_t pos = LastSeparator(path);
  if (pos == std::string_view::npos) return {};
  return std::string(path.substr(0, pos + 1));
}

int32_t NameOf(std::string_view path, std::string& name) {
  if (path.empty()) return kErrBadArgument;
  size_t pos = LastSeparator(path);
  name = (pos == std::string_view::npos) ? std::string(path) : std::string(path.substr(pos + 1));
  return kOk;
}

bool HasExtension(std::string_view name, std::string_view ext) {
  // The name must be strictly longer, so ".bas" alone does not count as having ".bas"; "MAIN.BAS"
  // does.
  if (name.size() <= ext.size()) return false;
  std::string_view tail = name.substr(name.size() - ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    if (Lower(tail[i]) != ext[i]) return false;
  }
  return true;
}

std::string ExtensionOf(std::string_view path) {
  size_t dot = path.rfind('.');
  std::string ext(dot == std::string_view::npos ? path : path.substr(dot));
  for (char& c : ext) c = Lower(c);
  return ext;
}

std::string JoinMemberPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  // A directory that already ends in either separator gets none added.
  if (!path.empty() && !IsPathSeparator(path.back())) path += '\\';
  path += name;
  return path;
}

}  // namespace korvan::project
