/*
 * Reads, checks and writes the project image: a 64-byte header and 36-byte records. Helpers read
 * the record count and names, write records and a time-stamped header, and decide how many package
 * bytes each member takes and whether its path extension suits its kind. ReadKpjImageFile loads an
 * image file and checks it with CheckKpjImage. It returns the bytes and the file's directory only
 * on success.
 */
#include "project/kpj_image.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/host_file.h"
#include "project/paths.h"

namespace korvan::project {

namespace {

constexpr uint8_t kKpjMagic[4] = {'K', 'P', 'J', 0};
constexpr uint8_t kKpjVersion[4] = {'1', '.', '0', 0};
// 64 + 36 × 65535 = 2359324 bytes, the longest image the u16 count can describe.
constexpr size_t kKpjLargestImage = kKpjHeaderSize + kKpjRecordSize * 0xFFFF;

}  // namespace

bool HasKpjMagic(const uint8_t* image) { return std::memcmp(image, kKpjMagic, 4) == 0; }

uint16_t KpjRecordCount(const uint8_t* image) { return LoadLe16(image + kKpjOffCount); }

int32_t KpjRecordName(const uint8_t* record, std::string& name) {
  // No zero in all 26 bytes means no terminated name, so a readable name has at most 25
  // characters.
  const void* end = std::memchr(record + kRecOffName, 0, kRecNameField);
  if (!end) return kErrNameTooLong;
  name.assign(reinterpret_cast<const char*>(record + kRecOffName),
              static_cast<const uint8_t*>(end) - (record + kRecOffName));
  return kOk;
}

void WriteKpjRecord(uint8_t* record, const std::string& name, uint8_t kind, int8_t autoRun, uint32_t size,
                    uint32_t hash) {
  std::memset(record, 0, kRecNameField);
  // Only the name field is cleared and at most 25 bytes are copied, so a terminator always
  // remains; longer names are cut.
  std::memcpy(record, name.data(), std::min(name.size(), kRecNameField - 1));
  record[kRecOffKind] = kind;
  record[kRecOffAutoRun] = static_cast<uint8_t>(autoRun);
  StoreLe32(record + kRecOffSize, size);
  StoreLe32(record + kRecOffHash, hash);
}

void WriteKpjHeader(uint8_t* image, uint16_t n) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // The day is floored on the system clock, which counts in UTC, and the time of day is the
  // remainder.
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{floor<seconds>(now - day)};
  const uint8_t hour = static_cast<uint8_t>(time.hours().count());

  std::memcpy(image, kKpjMagic, 4);
  std::memcpy(image + 4, kKpjVersion, 4);
  StoreLe16(image + kKpjOffCount, n);
  image[14] = 0;
  image[15] = hour;
  image[16] = static_cast<uint8_t>(time.minutes().count());
  // The controller tools read the hour again where the seconds would be.
  image[17] = hour;
  image[18] = static_cast<uint8_t>(static_cast<unsigned>(date.month()));
  image[19] = static_cast<uint8_t>(static_cast<unsigned>(date.day()));
  // The full year, little-endian, at bytes 20..21.
  StoreLe16(image + 20, static_cast<uint16_t>(static_cast<int>(date.year())));
  std::memset(image + 22, 0, kKpjHeaderSize - 22);
}

uint64_t StoredSize(uint64_t contentLength, int nextKind) {
  // Strictly above, which leaves room for the zero after the content: 10 gives 12, 12 gives 16.
  // Before a kind 14 or 15 member, 10 gives 16 and 16 gives 32.
  if (nextKind == kKindSharedObject || nextKind == kKindDll) return (contentLength & ~uint64_t{15}) + 16;
  return (contentLength & ~uint64_t{3}) + 4;
}

int NextKind(const uint8_t* image, size_t i, size_t n) {
  if (i + 1 >= n) return -1;
  return KpjRecord(image, i + 1)[kRecOffKind];
}

bool MemberExtensionFits(std::string_view path, uint8_t kind, bool strict) {
  auto any = [&](std::initializer_list<std::string_view> exts) {
    for (std::string_view e : exts) {
      if (HasExtension(path, e)) return true;
    }
    return false;
  };
  switch (kind) {
    case kKindBasic:
      return any({".bas"});
    case kKindBasicLibrary:
    case kKindPlcLibrary:
      return any({".klb"});
    case kKindPlc:
      return any({".plc"});
    case kKindHmi:
      return !strict || any({".hmi"});
    case 7:
      return !strict || any({".nc", ".cnc", ".g"});
    case 40:
      return any({".kft"});
    case 41:
      return !strict || any({".ttf"});
    default:
      // A kind with no case of its own outside 20..29 accepts any path.
      if (kind >= 20 && kind <= 29) return any({".jpg", ".bmp", ".gif", ".jpe", ".jpeg"});
      return true;
  }
}

int32_t CheckKpjImage(std::span<const uint8_t> image) {
  if (image.size() < 4 || !HasKpjMagic(image.data())) return kErrFileFormat;
  // The size is checked against the header before the count at bytes 12..13 is read. It must then
  // match 64 + 36 n exactly.
  if (image.size() < kKpjHeaderSize || image.size() != KpjImageLength(KpjRecordCount(image.data())))
    return kErrFileLength;
  return kOk;
}

int32_t ReadKpjImageFile(std::string_view path, std::vector<uint8_t>& image, std::string& directory) {
  std::vector<uint8_t> bytes;
  // A file longer than any image could be is judged by its head alone.
  std::vector<uint8_t> head;
  uint64_t length = 0;
  if (int32_t rc = ReadHostFileHead(path, kKpjHeaderSize, head, length); rc != kOk) return rc;
  // A file too long for any image is never read whole; its magic alone decides between a format
  // error and a length error.
  if (length > kKpjLargestImage) {
    if (head.size() < 4) return kErrOs;
    return HasKpjMagic(head.data()) ? kErrFileLength : kErrFileFormat;
  }
  if (int32_t rc = ReadHostFile(path, bytes); rc != kOk) return rc;
  if (int32_t rc = CheckKpjImage(bytes); rc != kOk) return rc;
  // Swapped only after the checks pass, so `image` is unchanged on any failure.
  image.swap(bytes);
  directory = DirectoryOf(path);
  return kOk;
}

}  // namespace korvan::project
