/*
 * Answers profile lookups by rereading the whole file on every call and searching the text with
 * FindInText, so an edit to the file shows at the next lookup. GetString and GetInt fall back to
 * the caller's value when the file cannot be read or the key is absent.
 */
#include "platform/profile_reader.h"

#include <cstdint>
#include <vector>

#include "platform/host_files.h"

#include "platform/profile_text.h"

namespace korvan::platform {
namespace {

using namespace profile_text;

bool ReadWhole(const std::string& path, std::string& out) {
  // A pipe would wait for a writer and a device may never end: only a
  // regular file (or a link to one) is read.
  std::vector<uint8_t> bytes;
  // Files longer than UINT32_MAX bytes are refused.
  if (ReadRegularFile(path, UINT32_MAX, bytes) != FileStatus::kOk) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

std::optional<std::string> ProfileReader::Find(std::string_view section, std::string_view key) const {
  std::string content;
  if (!ReadWhole(path_, content)) return std::nullopt;
  return FindInText(content, section, key);
}

std::string ProfileReader::GetString(std::string_view section, std::string_view key,
                                     std::string_view fallback) const {
  std::optional<std::string> value = Find(section, key);
  return value ? std::move(*value) : std::string(fallback);
}

int32_t ProfileReader::GetInt(std::string_view section, std::string_view key, int32_t fallback) const {
  std::optional<std::string> value = Find(section, key);
  // An empty value falls back, but a blank one parses to 0.
  if (!value || value->empty()) return fallback;
  std::string_view s = Trim(*value);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // "0x" alone is too short to count as hex; it is read as decimal, stops at 'x' and gives 0.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint32_t n = 0;
  // Parsing stops at the first character that is not a digit: "12ab" gives 12 and "ab" gives 0,
  // not the fallback.
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f') {
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      break;
    }
    if (digit >= base) break;
    // Too many digits wrap modulo 2^32 rather than failing.
    n = n * base + digit;
  }
  // The sign is applied in unsigned arithmetic: "-5" and "0xFFFFFFFB" both give -5, and
  // "0xFFFFFFFF" gives -1.
  return static_cast<int32_t>(negative ? 0u - n : n);
}

}  // namespace korvan::platform
