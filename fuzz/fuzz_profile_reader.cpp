// INI lookups on arbitrary file content. Input: section name, a newline, key
// name, a newline, then the file content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/profile_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t first = input.find('\n');
  if (first == std::string_view::npos) return 0;
  std::size_t second = input.find('\n', first + 1);
  if (second == std::string_view::npos) return 0;
  std::string_view section = input.substr(0, first);
  std::string_view key = input.substr(first + 1, second - first - 1);
  std::string_view content = input.substr(second + 1);
  auto value = korvan::platform::ProfileReader::FindInText(content, section, key);
  if (value && value->size() > content.size()) __builtin_trap();
  return 0;
}
