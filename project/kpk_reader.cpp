/*
 * Opens a package held in memory. It tries deciphering the first 32 bytes and, if the magic does
 * not appear, undoing the two-minus coding instead. It checks that the header's cipher flag agrees
 * and that the length T fits, then deciphers or decodes a copy of the first T bytes. Walking the
 * record table, it gives each member a consecutive offset and size inside that plain copy.
 * StoredMemberMatchesHash tests a member's stored bytes against its recorded hash.
 */
#include "project/kpk_reader.h"

#include <cstring>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "project/ksecure.h"
#include "project/member.h"

namespace korvan::project {

int32_t OpenKpk(std::span<const uint8_t> bytes, KpkContents& out) {
  if (bytes.size() < kKpkHeaderSize) return kErrFileLength;
  uint8_t head[kKpkHeaderSize];
  std::memcpy(head, bytes.data(), sizeof head);
  bool enciphered = false;
  if (KsecureDecipher(head) == kOk && HasKpkMagic(head)) {
    enciphered = true;
  } else {
    // Deciphering changed `head`, so the original bytes are copied again before decoding.
    std::memcpy(head, bytes.data(), sizeof head);
    TwoMinusCode(head, sizeof head);
    if (!HasKpkMagic(head)) return kErrFileFormat;
  }
  if (head[kKpkOffEncipher] != (enciphered ? 1 : 0)) return kErrFileFormat;
  const uint32_t total = LoadLe32(head + kKpkOffLength);
  // T must cover the package header and the image header, so the table's magic and count can be
  // read.
  if (total > bytes.size() || total < kKpkHeaderSize + kKpjHeaderSize) return kErrFileLength;
  if (enciphered && total % kKsecureBlockSize != 0) return kErrFileLength;

  std::vector<uint8_t> plain(bytes.begin(), bytes.begin() + total);
  if (enciphered) {
    if (int32_t rc = KsecureDecipherBlocks(plain); rc != kOk) return rc;
  } else {
    TwoMinusCode(plain);
  }
  const uint8_t* table = plain.data() + kKpkHeaderSize;
  if (!HasKpjMagic(table)) return kErrFileFormat;
  const size_t n = KpjRecordCount(table);
  uint64_t pos = kKpkHeaderSize + KpjImageLength(n);
  // The record count is trusted only after its table is shown to fit within T.
  if (pos > total) return kErrFileLength;

  std::vector<KpkMember> members(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* record = KpjRecord(table, i);
    KpkMember& m = members[i];
    if (KpjRecordName(record, m.name) != kOk) return kErrFileLength;
    m.kind = record[kRecOffKind];
    m.autoRun = static_cast<int8_t>(record[kRecOffAutoRun]);
    m.size = LoadLe32(record + kRecOffSize);
    m.hash = LoadLe32(record + kRecOffHash);
    // Members follow the table back to back. Example: with n = 2 the first starts at 32 + 64 + 72
    // = 168.
    if (m.size == 0 || m.size > total - pos) return kErrFileLength;
    m.offset = static_cast<uint32_t>(pos);
    pos += m.size;
  }
  out.enciphered = enciphered;
  out.hasPassword = plain[kKpkOffPassword] != 0;
  out.identity = LoadLe32(plain.data() + kKpkOffIdentity);
  std::memcpy(out.digest.data(), plain.data() + kKpkOffDigest, kMd5Size);
  out.plain.swap(plain);
  out.members.swap(members);
  return kOk;
}

bool StoredMemberMatchesHash(uint8_t kind, std::span<const uint8_t> stored, uint32_t hash) {
  if (stored.empty()) return false;
  // Text kinds are hashed over all stored bytes, padding included. Kind 2 falls through to the PLC
  // check when that fails.
  if (kind == kKindBasic || kind == kKindBasicLibrary) {
    if (ProgramTextHash(stored) == hash) return true;
    if (kind == kKindBasic) return false;
    // A library member of kind 2 may still hold a PLC library.
  }
  // The content length is not recorded; the content is followed by a zero.
  uint32_t h = 0;
  for (size_t k = 0; k < stored.size(); ++k) {
    if (stored[k] == 0 && h == hash) return true;
    // Each byte is added as signed: 'A' then 0 gives h = 65 at the zero, so a hash of 65 matches.
    // Byte 0xFF adds -1, which wraps.
    h = 5 * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(stored[k])));
  }
  return false;
}

}  // namespace korvan::project
