// MD5 through the system's cryptography (CNG); elsewhere nettle (md5_nettle.cpp).
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "frame/error_codes.h"
#include "project/codings.h"

namespace korvan::project {
namespace {

// One hash at a time per handle; the provider itself may be shared by threads.
BCRYPT_ALG_HANDLE Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) >= 0 ? h : nullptr;
  }();
  return provider;
}

}  // namespace

int32_t Md5OfText(const char* text, uint8_t* digest) {
  if (!digest) return kErrBadArgumentLocal;
  BCRYPT_ALG_HANDLE provider = Provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!provider || BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) < 0) return kErrOs;
  // Longer texts go in pieces: the system takes 32-bit lengths.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text ? text : "");
  size_t left = text ? std::strlen(text) : 0;
  bool ok = true;
  while (ok && left > 0) {
    const ULONG piece = left > 0x40000000u ? 0x40000000u : static_cast<ULONG>(left);
    ok = BCryptHashData(hash, const_cast<PUCHAR>(bytes), piece, 0) >= 0;
    bytes += piece;
    left -= piece;
  }
  ok = ok && BCryptFinishHash(hash, digest, 16, 0) >= 0;
  BCryptDestroyHash(hash);
  return ok ? kOk : kErrOs;
}

}  // namespace korvan::project
