// String hash and panel-file coding.
#include "frame/error_codes.h"
#include "korvan.h"
#include "project/codings.h"

using namespace korvan;

extern "C" KVN_API int32_t KVN_CalStringHash(const char* text, int32_t length, uint32_t* hash) {
  // A negative length or a missing pointer is refused before any byte is read.
  if (!hash || length < 0 || (!text && length > 0)) return kErrBadArgument;
  *hash = project::StringHash(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length));
  return kOk;
}

extern "C" KVN_API int32_t KVN_HmiFileEncode(uint8_t* buffer, int32_t length) {
  if (length < 0 || (!buffer && length > 0)) return kErrBadArgument;
  return project::TwoMinusCode(buffer, static_cast<uint32_t>(length));
}

extern "C" KVN_API int32_t KVN_HmiFileDecode(uint8_t* buffer, int32_t length) {
  return KVN_HmiFileEncode(buffer, length);
}
