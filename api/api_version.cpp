#include <cstdio>

#include "frame/error_codes.h"
#include "korvan.h"

// The version the build stamps into the library (the project version).
extern "C" KVN_API int32_t KVN_GetDllVersion(char* text) {
  if (!text) return korvan::kErrBadArgument;
  std::snprintf(text, 24, "%d.%d.%d.%d", KORVAN_VERSION_MAJOR, KORVAN_VERSION_MINOR, KORVAN_VERSION_PATCH,
                KORVAN_VERSION_TWEAK);
  return korvan::kOk;
}
