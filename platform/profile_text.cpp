// The parsing half of the profile reader, shared by every system: what a
// file's text holds under a section and key.
#include <string>

#include "platform/profile_reader.h"
#include "platform/profile_text.h"

namespace korvan::platform {
namespace profile_text {

// Newline is not blank because lines are split on it first; '\r' is blank, so a CR LF line loses
// its CR when trimmed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Only ASCII letters are folded; every other byte compares exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace profile_text

using namespace profile_text;

std::optional<std::string> ProfileReader::FindInText(std::string_view content, std::string_view section,
                                                     std::string_view key) {
  std::string_view rest(content);
  // Skips a leading UTF-8 byte order mark.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  section = Trim(section);
  key = Trim(key);

  bool in_section = false;
  bool seen_section = false;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Comment lines start with ';' after trimming; a ';' later in a line is kept.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Only the first section of that name is searched.
      if (in_section) return std::nullopt;
      std::size_t close = line.find(']');
      // A header without ']' takes the rest of the line, so "[ Main " gives the name Main.
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      in_section = !seen_section && SameName(name, section);
      seen_section = seen_section || in_section;
      continue;
    }
    if (!in_section) continue;
    std::size_t eq = line.find('=');
    // The key is the trimmed text before the first '=', or the whole line when there is no '='.
    if (!SameName(Trim(line.substr(0, eq)), key)) continue;
    // A key without '=' has no value: the caller's default applies.
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view value = Trim(line.substr(eq + 1));
    // Quotes are stripped only as a matching pair: 'COM1' gives COM1, but 'COM1" keeps both
    // quotes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace korvan::platform
