#include <cstdio>

#include "frame/error_codes.h"
#include "korvan.h"
#include "platform/module_version.h"

// The file version stamped into the library.
extern "C" KVN_API int32_t KVN_GetDllVersion(char* text) {
  if (!text) return korvan::kErrBadArgument;
  uint16_t v[4];
  if (!korvan::platform::ModuleFileVersion(v)) return korvan::kErrOs;
  std::snprintf(text, 24, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  return korvan::kOk;
}
