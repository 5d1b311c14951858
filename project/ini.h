#pragma once
// CIni: the reader of project files. It keeps the file's path and reads one
// key at a time through the private-profile reader, so a project file reads
// the same as it would for the controller tools.
#include <optional>
#include <string>

namespace korvan::project {

class CIni {
 public:
  CIni() = default;
  CIni(const CIni&) = delete;
  CIni& operator=(const CIni&) = delete;
  virtual ~CIni();

  // Non-null: keeps a copy of the text. Null: an existing path becomes the
  // empty text. Returns the path kept, or null when there is none.
  const char* SetPath(const char* path);

  // The key's value in the section, or the default (the empty text for a null
  // default) when the file, section or key is missing or a name is null.
  std::string GetString(const char* section, const char* key, const char* fallback) const;

 private:
  std::optional<std::string> path_;
};

}  // namespace korvan::project
