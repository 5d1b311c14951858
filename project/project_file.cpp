/*
 * Builds and completes project images. MakeOneFileKpj writes a header and one record for a single
 * ".bas" or ".plc" file. MakeMultiFileKpj reads the Controller and FileList sections of an INI
 * project file into a header and records whose size and hash stay 0. MakeRealKpjMem then walks the
 * records of such an image, prepares each member from the directory plus its name, and stores the
 * member's hash and stored size. MakeRealKpj does the same for an image read from a file and
 * copies the result out. KindOfFile and ProjectNumber serve both paths to turn extensions and INI
 * text into record fields.
 */
#include "project/project_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/host_file.h"
#include "project/ini.h"
#include "project/klib.h"
#include "project/kpj_image.h"
#include "project/member.h"
#include "project/paths.h"

namespace korvan::project {

namespace {

// One row of the extension table: the extension with its leading dot, and the member kind it
// stands for.
struct ExtensionKind {
  const char* ext;
  uint8_t kind;
};

// The first match decides; ".klb" is looked up in the file itself.
constexpr ExtensionKind kKinds[] = {
    {".bas", 1},  {".k3p", 6},  {".plc", 4},  {".hmi", 5},  {".kmu", 19}, {".so", 14},
    {".dll", 15}, {".o", 16},   {".kfg", 13}, {".nc", 7},   {".cnc", 7},  {".g", 7},
    {".kft", 40}, {".ttf", 41}, {".bmp", 21}, {".jpg", 22}, {".jpe", 22}, {".jpeg", 22},
    {".gif", 23},
};

// Writes DirectoryOf(path) with its terminating zero, so `out` must hold the directory length plus
// one byte. A null `out` is skipped.
void CopyDirectory(char* out, std::string_view path) {
  if (!out) return;
  const std::string dir = DirectoryOf(path);
  std::memcpy(out, dir.c_str(), dir.size() + 1);
}

// Keeps only the low 8 bits, read as signed: -1 stays -1 (0xFF), and 300 becomes 44.
int8_t LowByte(int32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF)); }

}  // namespace

// A ".klb" file is opened and asked for its own type; if that fails, the kind falls back to
// kKindBasicLibrary rather than unknown.
uint8_t KindOfFile(std::string_view path) {
  const std::string ext = ExtensionOf(path);
  if (ext == ".klb") {
    int32_t kind = 0;
    return GetKlibFileType(path, kind) == kOk ? static_cast<uint8_t>(kind) : kKindBasicLibrary;
  }
  for (const ExtensionKind& k : kKinds) {
    if (ext == k.ext) return k.kind;
  }
  return kKindUnknown;
}

// Leading white space is a space or any of '\t' to '\r'. "  -42x" gives -42, "abc" gives 0, and
// "99999999999" gives INT32_MAX.
int32_t ProjectNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // The accumulator is capped at one above INT32_MAX, so long digit runs cannot overflow int64.
  // Negated, that cap lands exactly on INT32_MIN, which makes "-2147483648" exact.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), kLimit);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The directory is written before the name and extension checks, so `directory` is filled even
// when the call then fails.
int32_t MakeOneFileKpj(uint8_t* image, char* directory, std::string_view path) {
  if (!image) return kErrBadArgument;
  if (path.size() > kMaxPathChars) return kErrNameTooLong;
  CopyDirectory(directory, path);
  std::string name;
  if (int32_t rc = NameOf(path, name); rc != kOk) return rc;
  if (name.size() > kMaxNameLength) return kErrNameTooLong;
  const bool basic = HasExtension(path, ".bas");
  if (!basic && !HasExtension(path, ".plc")) return kErrFileFormat;
  WriteKpjHeader(image, 1);
  WriteKpjRecord(KpjRecord(image, 0), name, basic ? kKindBasic : kKindPlc, 0, 0, 0);
  return kOk;
}

int32_t MakeMultiFileKpj(uint8_t* image, char* directory, std::string_view path) {
  if (!image) return kErrBadArgument;
  if (path.size() > kMaxPathChars) return kErrNameTooLong;
  CopyDirectory(directory, path);
  std::string name;
  if (int32_t rc = NameOf(path, name); rc != kOk) return rc;
  if (name.size() > kMaxNameLength) return kErrNameTooLong;
  // As in MakeOneFileKpj, the directory has already been copied out by the time a non-".kpj" path
  // is refused.
  if (!HasExtension(path, ".kpj")) return kErrFileFormat;
  WriteKpjHeader(image, 0);

  CIni ini;
  ini.SetPath(std::string(path).c_str());
  // A negative PicPack is stored as its 32-bit two's complement.
  StoreLe32(image + kKpjOffPicturePack,
            static_cast<uint32_t>(ProjectNumber(ini.GetString("Controller", "PicPack", "0"))));
  // The count is clamped to 0..kKpjMaxProjectRecords, so "Files=-3" gives 0. The header keeps this
  // count even when some FileN entries are missing and skipped below.
  const int32_t files = std::clamp<int32_t>(ProjectNumber(ini.GetString("Controller", "Files", "0")), 0,
                                            static_cast<int32_t>(kKpjMaxProjectRecords));
  StoreLe16(image + kKpjOffCount, static_cast<uint16_t>(files));

  const std::string projectDir = DirectoryOf(path);
  // Keys are numbered from 1 (File1, AutoRun1), and record i-1 belongs to key i.
  for (int32_t i = 1; i <= files; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "File%d", i);
    const std::string member = ini.GetString("FileList", key, "");
    // A missing name leaves the caller's record as it was.
    if (member.empty()) continue;
    if (member.size() > kMaxNameLength) return kErrNameTooLong;
    const std::string memberPath = projectDir + member;
    if (memberPath.size() > kMaxPathChars) return kErrNameTooLong;
    const uint8_t kind = KindOfFile(memberPath);
    std::snprintf(key, sizeof key, "AutoRun%d", i);
    // With no AutoRunN entry, the default "-1" gives an autorun byte of -1.
    const int8_t autoRun = LowByte(ProjectNumber(ini.GetString("FileList", key, "-1")));
    WriteKpjRecord(KpjRecord(image, static_cast<size_t>(i - 1)), member, kind, autoRun, 0, 0);
  }
  return kOk;
}

// The first failing record ends the walk, and records before it keep their new hash and size. The
// stored size comes from StoredSize, fed with the content length and the kind of the record that
// follows.
int32_t MakeRealKpjMem(std::string_view directory, uint8_t* image) {
  if (!image) return kErrBadArgument;
  if (!HasKpjMagic(image)) return kErrFileFormat;
  if (directory.size() > kMaxPathChars) return kErrNameTooLong;
  const size_t n = KpjRecordCount(image);
  const uint32_t picturePack = LoadLe32(image + kKpjOffPicturePack);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* record = KpjRecord(image, i);
    std::string name;
    if (int32_t rc = KpjRecordName(record, name); rc != kOk) return rc;
    std::string path(directory);
    path += name;
    if (path.size() > kMaxPathChars) return kErrNameTooLong;
    const uint8_t kind = record[kRecOffKind];
    if (!MemberExtensionFits(path, kind, false)) return kErrFileFormat;
    PreparedMember member;
    if (int32_t rc = PrepareMember(path, kind, picturePack, member); rc != kOk) return rc;
    const uint64_t stored = StoredSize(member.content.size(), NextKind(image, i, n));
    // A stored size beyond 32 bits cannot go into the record and is reported as kErrOs.
    if (stored > std::numeric_limits<uint32_t>::max()) return kErrOs;
    StoreLe32(record + kRecOffHash, member.hash);
    StoreLe32(record + kRecOffSize, static_cast<uint32_t>(stored));
  }
  return kOk;
}

// The image is completed in a local buffer and only then checked against `size`. So on any error,
// `out` is left untouched.
int32_t MakeRealKpj(std::string_view path, uint8_t* out, uint32_t size) {
  if (!out) return kErrBadArgument;
  std::vector<uint8_t> image;
  std::string directory;
  if (int32_t rc = ReadKpjImageFile(path, image, directory); rc != kOk) return rc;
  if (int32_t rc = MakeRealKpjMem(directory, image.data()); rc != kOk) return rc;
  if (image.size() > size) return kErrBufferTooSmall;
  std::memcpy(out, image.data(), image.size());
  return kOk;
}

}  // namespace korvan::project
