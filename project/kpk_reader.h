#pragma once
// Opening a program package: deciphering or decoding it and checking that
// its header, file table and member sizes hold together. The receiving side
// of a download (and the tests) use it to prove a package arrived intact.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "project/codings.h"

namespace korvan::project {

struct KpkMember {
  std::string name;
  uint8_t kind = 0;
  int8_t autoRun = 0;
  uint32_t offset = 0;  // of the stored content in the package
  uint32_t size = 0;    // stored size, padding included
  uint32_t hash = 0;
};

struct KpkContents {
  bool enciphered = false;
  bool hasPassword = false;
  uint32_t identity = 0;
  Md5Digest digest{};
  // The package in its plain form (T bytes), header and image included.
  std::vector<uint8_t> plain;
  std::vector<KpkMember> members;
};

// kErrFileFormat when neither form shows the package magic or the header
// disagrees with the form; kErrFileLength when the lengths do not hold
// together (T beyond the bytes or short of the table and members, an
// enciphered T that is not whole blocks, a member name without terminator).
int32_t OpenKpk(std::span<const uint8_t> bytes, KpkContents& out);

// Whether the stored bytes of a member (its stored size, padding included)
// carry the content hash its record holds, by the member kind's hash: the
// program text hash for BASIC programs and BASIC libraries, else the string
// hash of some prefix that a zero byte follows.
bool StoredMemberMatchesHash(uint8_t kind, std::span<const uint8_t> stored, uint32_t hash);

}  // namespace korvan::project
