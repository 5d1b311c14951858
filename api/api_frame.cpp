// Error descriptions and the diagnostic log.
#include <cstdarg>

#include "frame/error_catalogue.h"
#include "frame/log.h"
#include "korvan.h"

extern "C" KVN_API const char* KVN_GetErrcodeDescription(int32_t code) {
  return korvan::frame::ErrorDescription(code);
}

extern "C" KVN_API void KVN_WriteLog(const char* format, ...) {
  if (!format) return;
  // Any exception from formatting or writing the log is swallowed, so none crosses the C boundary.
  try {
    va_list args;
    va_start(args, format);
    korvan::frame::WriteLogV(format, args);
    va_end(args);
  } catch (...) {
  }
}
