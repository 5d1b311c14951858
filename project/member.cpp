/*
 * Turns one member file into the bytes a package stores and their content hash, with the kind
 * choosing the route. BASIC source is normalised and hashed by one shared walker, so raw and
 * normalised text hash alike. Compiled libraries are deciphered whole and keep the hash their
 * header holds. PLC programs have only their first block deciphered and the rest decoded before
 * the code section is cut out by header lengths. Pictures are converted, and other files are read
 * as they are, with kind 5 decoded first.
 */
#include "project/member.h"

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/codings.h"
#include "project/host_file.h"
#include "project/ksecure.h"
#include "project/picture.h"

namespace korvan::project {
namespace {

constexpr size_t kPlcHeaderSize = 68;

// The decisions the normaliser makes, shared with the hash so that both
// always agree. `keep(c)` is called for every character that stays.
template <typename Keep>
void WalkBasicText(std::span<const uint8_t> text, Keep keep) {
  bool inComment = false;
  bool inString = false;
  // Starts true so that leading blanks on the first line are dropped, as after every newline.
  bool afterBlank = true;
  // Worked example: "  a  b ' c\r\n" keeps "a b \n", because leading and repeated blanks go, the
  // comment and carriage return go, and the blank before the comment stays.
  for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    const uint8_t c = text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      keep(c);
      inComment = inString = false;
      afterBlank = true;
    } else if (inComment) {
      continue;
    } else if (c == '"') {
      keep(c);
      // Only a closing quote sets this, so blanks right after a string are dropped.
      if (inString) afterBlank = true;
      inString = !inString;
    } else if (inString) {
      keep(c);
    } else if (c == ' ' || c == '\t') {
      if (afterBlank) continue;
      keep(c);
      afterBlank = true;
    } else if (c == '\'') {
      inComment = true;
      afterBlank = false;
    } else {
      keep(c);
      afterBlank = false;
    }
  }
}

int32_t PrepareBasic(std::string_view path, PreparedMember& out) {
  std::vector<uint8_t> text;
  if (const int32_t rc = ReadHostFile(path, text); rc != kOk) return rc;
  text.resize(NormaliseBasicText(text));
  out.hash = ProgramTextHash(text);
  out.content = std::move(text);
  return kOk;
}

int32_t PrepareFile(std::string_view path, bool panel, PreparedMember& out) {
  std::vector<uint8_t> bytes;
  if (const int32_t rc = ReadHostFile(path, bytes); rc != kOk) return rc;
  if (panel) TwoMinusCode(bytes);
  out.hash = StringHash(bytes);
  out.content = std::move(bytes);
  return kOk;
}

int32_t PreparePicture(std::string_view path, uint32_t picturePack, PreparedMember& out) {
  std::vector<uint8_t> record;
  if (const int32_t rc = ConvertPicture(path, picturePack, record); rc != kOk) return rc;
  out.hash = StringHash(record);
  out.content = std::move(record);
  return kOk;
}

}  // namespace

int32_t PrepareMember(std::string_view path, uint8_t kind, uint32_t picturePack, PreparedMember& out) {
  if (path.size() > kMaxPathChars) return kErrNameTooLong;
  PreparedMember member;
  int32_t rc;
  // Kinds 2 and 3 are libraries, 4 a PLC program, 20 to 29 pictures, and any other kind a plain
  // file.
  if (kind == 1) {
    rc = PrepareBasic(path, member);
  } else if (kind == 2 || kind == 3) {
    rc = ReadLibraryBody(path, member.content, member.hash);
  } else if (kind == 4) {
    rc = ReadPlcCode(path, member.content, member.hash);
  } else if (kind >= 20 && kind <= 29) {
    rc = PreparePicture(path, picturePack, member);
  } else {
    rc = PrepareFile(path, kind == 5, member);
  }
  // The result is built in a local, so `out` keeps its old value on any failure.
  if (rc == kOk) out = std::move(member);
  return rc;
}

size_t NormaliseBasicText(std::span<uint8_t> text) {
  // Writing never overtakes reading: at most one character is kept per
  // character read.
  size_t length = 0;
  WalkBasicText(text, [&](uint8_t c) { text[length++] = c; });
  // There is no room for the terminator when nothing was dropped.
  if (length < text.size()) text[length] = 0;
  return length;
}

uint32_t ProgramTextHash(std::span<const uint8_t> text) {
  uint32_t h = 0;
  WalkBasicText(text, [&](uint8_t c) {
    // Tabs hash as blanks and bytes are sign-extended, so bytes above 0x7F add negative values;
    // the sum wraps. For example "ab" gives 5 * 97 + 98 = 583.
    const int32_t value = (c == ' ' || c == '\t') ? 32 : static_cast<int8_t>(c);
    h = 5 * h + static_cast<uint32_t>(value);
  });
  return h;
}

int32_t ReadPlcCode(std::string_view path, std::vector<uint8_t>& code, uint32_t& hash) {
  std::vector<uint8_t> file;
  if (const int32_t rc = ReadHostFile(path, file); rc != kOk) return rc;
  return ExtractPlcCode(file, code, hash);
}

int32_t ExtractPlcCode(std::span<uint8_t> file, std::vector<uint8_t>& code, uint32_t& hash) {
  if (file.size() < kPlcHeaderSize) return kErrFileLength;
  // Only the first 32-byte block is enciphered; everything after it is decoded instead.
  if (const int32_t rc = KsecureDecipher(file.data()); rc != kOk) return rc;
  TwoMinusCode(file.subspan(kKsecureBlockSize));
  const uint8_t* h = file.data();
  if (h[0] != 'K' || h[1] != 'P' || h[2] != 'C' || h[3] != 0) return kErrFileFormat;
  // A zero count at offset 26 means the program has no code section.
  if (LoadLe16(h + 26) == 0) return kErrPlcNoCode;
  // Summed without wrapping: a 32-bit sum lets huge section lengths wrap
  // round to a small total and point the copy far beyond the file.
  uint64_t start = kPlcHeaderSize;
  // Worked example: the code follows the 68-byte header and four section lengths; with lengths 10,
  // 0, 0, 0 and a code length of 5, the code is bytes 78 to 82, so the file needs at least 83
  // bytes.
  for (size_t field = 36; field <= 48; field += 4) start += LoadLe32(h + field);
  const uint64_t codeLength = LoadLe32(h + 52);
  if (start + codeLength > file.size()) return kErrFileFormat;
  std::vector<uint8_t> section;
  section.assign(file.begin() + static_cast<ptrdiff_t>(start),
                 file.begin() + static_cast<ptrdiff_t>(start + codeLength));
  hash = StringHash(section);
  code = std::move(section);
  return kOk;
}

int32_t ReadLibraryBody(std::string_view path, std::vector<uint8_t>& body, uint32_t& hash) {
  std::vector<uint8_t> file;
  if (const int32_t rc = ReadHostFile(path, file); rc != kOk) return rc;
  return ExtractLibraryBody(file, body, hash);
}

int32_t ExtractLibraryBody(std::span<uint8_t> file, std::vector<uint8_t>& body, uint32_t& hash) {
  // The whole file is deciphered, so it must be non-empty and made of whole blocks.
  if (file.empty() || file.size() % kKsecureBlockSize != 0) return kErrKlbInvalid;
  if (const int32_t rc = KsecureDecipherBlocks(file); rc != kOk) return rc;
  const uint8_t* h = file.data();
  const bool basic = h[0] == 'K' && h[1] == 'L' && h[2] == 'B' && h[3] == 0;
  const bool plc = h[0] == 'P' && h[1] == 'L' && h[2] == 'B' && h[3] == 0;
  if (!basic && !plc) return kErrKlbInvalid;
  std::vector<uint8_t> content;
  // The body starts after the 16-byte header; the hash comes from header offset 8.
  content.assign(file.begin() + 16, file.end());
  hash = LoadLe32(h + 8);
  body = std::move(content);
  return kOk;
}

}  // namespace korvan::project
