/*
 * Builds program packages from a project image and the member files in its directory, and converts
 * or probes enciphered packages. BuildKpk works in two passes. The first estimates each member's
 * stored size from file lengths, writes it into the caller's records, and allocates the package.
 * The second copies the image in, fills the header, prepares each member, and writes the final
 * sizes, hashes and padded contents, growing the buffer when an estimate fell short. The result is
 * then either Ksecure-enciphered or coded with TwoMinusCode.
 */
#include "project/kpk.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/codings.h"
#include "project/host_file.h"
#include "project/klib.h"
#include "project/kpj_image.h"
#include "project/ksecure.h"
#include "project/member.h"
#include "project/paths.h"

namespace korvan::project {

namespace {

constexpr uint8_t kKpkMagic[4] = {'K', 'P', 'K', 0};
// The largest multiple of 32 below 2^32, so rounding a checked total up to a block cannot exceed
// the 32-bit field.
constexpr uint64_t kMaxPackageLength = 0xFFFFFFE0u;  // T is a 32-bit field

uint64_t RoundUp32(uint64_t v) { return (v + 31) & ~uint64_t{31}; }

// The member digest is over the password with a to z turned into A to Z.
void WritePasswordFields(uint8_t* header, const char* password) {
  std::memset(header + kKpkOffDigest, 0, kMd5Size);
  header[kKpkOffPassword] = 0;
  // A null or empty password leaves the flag at 0 and the digest all zeros.
  if (!password || !*password) return;
  std::string upper(password);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  header[kKpkOffPassword] = 1;
  Md5OfText(upper.c_str(), header + kKpkOffDigest);
}

}  // namespace

bool HasKpkMagic(const uint8_t* bytes) { return std::memcmp(bytes, kKpkMagic, 4) == 0; }

int32_t BuildKpk(uint8_t* image, std::string_view directory, const char* password, PackageCipher cipher,
                 uint32_t identity, std::vector<uint8_t>& package) {
  const bool encipher = cipher == PackageCipher::kEnciphered;
  if (!image) return kErrBadArgument;
  if (!HasKpjMagic(image)) return kErrFileFormat;
  const size_t n = KpjRecordCount(image);
  const size_t imageLength = KpjImageLength(n);
  const std::string dir = JoinMemberPath(directory, "");
  if (dir.size() > kMaxPathChars) return kErrNameTooLong;

  // First pass: sizes from the files on disk, so the buffer is rarely grown.
  uint64_t total = kKpkHeaderSize + imageLength;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* record = KpjRecord(image, i);
    std::string name;
    if (int32_t rc = KpjRecordName(record, name); rc != kOk) return rc;
    const std::string path = dir + name;
    if (path.size() > kMaxPathChars) return kErrNameTooLong;
    uint64_t length = 0;
    if (int32_t rc = HostFileLength(path, length); rc != kOk) return rc;
    const uint8_t kind = record[kRecOffKind];
    if (!MemberExtensionFits(path, kind, true)) return kErrFileFormat;
    if (kind == kKindBasicLibrary || kind == kKindPlcLibrary) {
      // The library's 16-byte header is not stored. A file of 16 bytes or fewer has no body and is
      // rejected.
      if (length <= kLibraryHeaderSize) return kErrKlbInvalid;
      length -= kLibraryHeaderSize;
    }
    const uint64_t stored = StoredSize(length, NextKind(image, i, n));
    if (stored > kMaxPackageLength) return kErrOs;
    // The package copy made below takes these estimates, and the second pass reads them back as
    // `estimate`.
    StoreLe32(record + kRecOffSize, static_cast<uint32_t>(stored));
    total += stored;
    if (total > kMaxPackageLength) return kErrOs;
  }
  if (encipher) total = RoundUp32(total);

  std::vector<uint8_t> kpk;
  kpk.resize(total);
  uint8_t* table = kpk.data() + kKpkHeaderSize;
  // Copied after the first pass, so the table starts with the estimated sizes.
  std::memcpy(table, image, imageLength);
  std::memset(table + kKpjOffZeroed, 0, 4);
  std::memcpy(kpk.data(), kKpkMagic, 4);
  kpk[kKpkOffEncipher] = static_cast<uint8_t>(cipher);
  StoreLe16(kpk.data() + kKpkOffOne, 1);
  StoreLe32(kpk.data() + kKpkOffIdentity, identity);
  WritePasswordFields(kpk.data(), password);

  // Second pass: the prepared contents, with their final sizes.
  const uint32_t picturePack = LoadLe32(table + kKpjOffPicturePack);
  uint64_t pos = kKpkHeaderSize + imageLength;
  for (size_t i = 0; i < n; ++i) {
    std::string name;
    if (int32_t rc = KpjRecordName(KpjRecord(table, i), name); rc != kOk) return rc;
    const uint8_t kind = KpjRecord(table, i)[kRecOffKind];
    PreparedMember member;
    if (int32_t rc = PrepareMember(dir + name, kind, picturePack, member); rc != kOk) return rc;
    const uint64_t contentLength = member.content.size();
    const uint64_t stored = StoredSize(contentLength, NextKind(table, i, n));
    const uint32_t estimate = LoadLe32(KpjRecord(table, i) + kRecOffSize);
    if (stored > estimate) {
      total += stored - estimate;
      if (encipher) total = RoundUp32(total);
      if (total > kMaxPackageLength) return kErrOs;
      if (total > kpk.size()) {
        kpk.resize(total);
        // resize can move the data, so the table pointer is derived again.
        table = kpk.data() + kKpkHeaderSize;
      }
    } else {
      // Subtracting can leave an enciphered total off a block boundary; the rounding after the
      // loop restores it.
      total -= estimate - stored;
    }
    uint8_t* record = KpjRecord(table, i);
    StoreLe32(record + kRecOffHash, member.hash);
    StoreLe32(record + kRecOffSize, static_cast<uint32_t>(stored));
    if (!member.content.empty()) std::memcpy(kpk.data() + pos, member.content.data(), member.content.size());
    // The zero after the content and the rest of the padding.
    std::memset(kpk.data() + pos + contentLength, 0, static_cast<size_t>(stored - contentLength));
    pos += stored;
  }

  if (encipher) total = RoundUp32(total);
  // T is stored before enciphering because the header is enciphered with the rest.
  StoreLe32(kpk.data() + kKpkOffLength, static_cast<uint32_t>(total));
  kpk.resize(total);
  if (encipher) {
    if (int32_t rc = KsecureEncipherBlocks(kpk); rc != kOk) return rc;
  } else {
    TwoMinusCode(kpk);
  }
  package.swap(kpk);
  return kOk;
}

int32_t BuildKpkFromImageFile(std::string_view imagePath, const char* password, PackageCipher cipher, uint32_t identity,
                              std::vector<uint8_t>& package) {
  std::vector<uint8_t> image;
  std::string directory;
  if (int32_t rc = ReadKpjImageFile(imagePath, image, directory); rc != kOk) return rc;
  return BuildKpk(image.data(), directory, password, cipher, identity, package);
}

bool IsEncipheredKpk(std::span<const uint8_t> package) {
  if (package.size() < kKsecureBlockSize) return false;
  uint8_t block[kKsecureBlockSize];
  // Deciphered in a copy, so the caller's bytes are not changed.
  std::memcpy(block, package.data(), sizeof block);
  if (KsecureDecipher(block) != kOk) return false;
  return HasKpkMagic(block);
}

int32_t KpkToCoded(std::span<uint8_t> buffer, uint32_t length) {
  // Example: a length of 100 deciphers and codes 128 bytes.
  const uint64_t rounded = RoundUp32(length);
  if (buffer.size() < rounded) return kErrBadArgument;
  std::span<uint8_t> whole = buffer.first(static_cast<size_t>(rounded));
  if (int32_t rc = KsecureDecipherBlocks(whole); rc != kOk) return rc;
  if (whole.size() < 4 || !HasKpkMagic(whole.data())) return kErrFileFormat;
  TwoMinusCode(whole);
  return kOk;
}

int32_t WriteKpkFile(uint8_t* image, std::string_view directory, std::string_view kpkPath, const char* password,
                     uint32_t identity) {
  std::vector<uint8_t> package;
  if (int32_t rc = BuildKpk(image, directory, password, PackageCipher::kEnciphered, identity, package); rc != kOk)
    return rc;
  return WriteHostFileReplacing(kpkPath, package);
}

int32_t WriteKpkFileFromImageFile(std::string_view imagePath, std::string_view kpkPath, const char* password,
                                  uint32_t identity) {
  std::vector<uint8_t> package;
  if (int32_t rc = BuildKpkFromImageFile(imagePath, password, PackageCipher::kEnciphered, identity, package); rc != kOk)
    return rc;
  return WriteHostFileReplacing(kpkPath, package);
}

}  // namespace korvan::project
