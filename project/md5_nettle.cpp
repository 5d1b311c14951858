// MD5 through nettle; on Windows the system's cryptography (md5_cng.cpp).
#include <nettle/md5.h>

#include <cstring>

#include "frame/error_codes.h"
#include "project/codings.h"

namespace korvan::project {

int32_t Md5OfText(const char* text, uint8_t* digest) {
  if (!digest) return kErrBadArgumentLocal;
  md5_ctx ctx;
  md5_init(&ctx);
  if (text) md5_update(&ctx, std::strlen(text), reinterpret_cast<const uint8_t*>(text));
  md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
  return kOk;
}

}  // namespace korvan::project
