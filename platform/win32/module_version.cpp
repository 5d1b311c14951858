#include "platform/module_version.h"

#include <windows.h>

#include <cstring>

namespace korvan::platform {

bool ModuleFileVersion(uint16_t parts[4]) {
  // The module is the one this code lies in (the library, not the program).
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(reinterpret_cast<const void*>(&ModuleFileVersion), &region, sizeof region) == 0) return false;
  HMODULE module = static_cast<HMODULE>(region.AllocationBase);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16) /* RT_VERSION */);
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
  const DWORD size = SizeofResource(module, found);
  // VS_VERSIONINFO: three 16-bit fields, the UTF-16 key "VS_VERSION_INFO"
  // with its terminator, padding to 32 bits, then the fixed file information
  // (signature, structure version, file version high and low words).
  constexpr size_t kFixed = (6 + 16 * 2 + 3) & ~size_t{3};
  if (!bytes || size < kFixed + 16) return false;
  uint32_t fixed[4];
  std::memcpy(fixed, bytes + kFixed, sizeof fixed);
  if (fixed[0] != 0xFEEF04BDu) return false;
  parts[0] = static_cast<uint16_t>(fixed[2] >> 16);
  parts[1] = static_cast<uint16_t>(fixed[2]);
  parts[2] = static_cast<uint16_t>(fixed[3] >> 16);
  parts[3] = static_cast<uint16_t>(fixed[3]);
  return true;
}

}  // namespace korvan::platform
