/*
 * Builds and reads compiled library files. MakeKlib picks BASIC or PLC handling from the source
 * extension and reads the source. KlibImage lays out the 16-byte header and the body, zero-filled
 * to 32-byte blocks. The whole image is enciphered and replaces the target file. GetKlibFileType
 * deciphers only the first block to find the magic, while KlibGlobalDefine deciphers the whole
 * file in place and extracts either the "global" lines of BASIC text or LBL lines from PLC label
 * records. GetKlibGlobalDefine reads a file and copies that text into a caller's buffer.
 */
#include "project/klib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/error_codes.h"
#include "platform/byte_order.h"
#include "project/host_file.h"
#include "project/ksecure.h"
#include "project/member.h"
#include "project/paths.h"

namespace korvan::project {

namespace {

// Compared over all four bytes, trailing zero included, by GetKlibFileType and KlibGlobalDefine.
constexpr uint8_t kBasicMagic[4] = {'K', 'L', 'B', 0};
constexpr uint8_t kPlcMagic[4] = {'P', 'L', 'B', 0};

// PLC code records, as far as labels go.
constexpr uint8_t kRecordClassInstruction = 17;
constexpr uint8_t kInstructionLabel = 28;
constexpr uint8_t kOperandNumber = 11;
constexpr uint8_t kOperandName = 50;
constexpr size_t kRecordHead = 4;  // class, instruction, u16 length
// Offsets from a record's first byte; the operand kind is read only when the record is longer than
// this.
constexpr size_t kOffOperandKind = 9;
// A number operand is 4 little-endian bytes from here; a name runs from here to the first zero or
// the record's end.
constexpr size_t kOffOperand = 12;

// Rounds up to the 32-byte cipher block: 16 gives 32, 32 stays 32, 33 gives 64, 0 stays 0.
size_t RoundUp32(size_t v) { return (v + 31) & ~size_t{31}; }

// The vector starts zero-filled, so header bytes 12..15, the padding and the PLC body's extra
// terminator stay zero. body.size() must not exceed contentLength. Example: 100 bytes of text give
// 16 + 100 = 116, rounded to a 128-byte file.
std::vector<uint8_t> KlibImage(const uint8_t* magic, std::span<const uint8_t> body, uint32_t bodyLength, uint32_t hash,
                               size_t contentLength) {
  std::vector<uint8_t> file(RoundUp32(kLibraryHeaderSize + contentLength));
  std::memcpy(file.data(), magic, 4);
  StoreLe32(file.data() + 4, bodyLength);
  StoreLe32(file.data() + 8, hash);
  if (!body.empty()) std::memcpy(file.data() + kLibraryHeaderSize, body.data(), body.size());
  return file;
}

// The six C-locale whitespace characters, tested without any locale.
bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// True only when the first space is at index 6 and the six characters before it spell "global" in
// any case. A tab after the word or a line with no space does not match. The index check also
// guarantees that the six characters exist.
bool FirstWordIsGlobal(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos || space != 6) return false;
  static constexpr char kWord[] = "global";
  for (size_t i = 0; i < 6; ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

// Takes the text up to the first zero, which skips the block padding. It splits the text into
// lines that keep their '\n' and strips leading whitespace. Matching lines are appended with their
// own endings, so a last line without '\n' is appended without one.
std::string BasicGlobals(std::span<const uint8_t> body) {
  const auto* begin = reinterpret_cast<const char*>(body.data());
  const void* zero = std::memchr(begin, 0, body.size());
  std::string_view text(begin, zero ? static_cast<const char*>(zero) - begin : body.size());
  std::string result;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    size_t len = (lf == std::string_view::npos) ? text.size() : lf + 1;
    std::string_view line = text.substr(0, len);
    text.remove_prefix(len);
    while (!line.empty() && IsSpace(static_cast<uint8_t>(line.front()))) line.remove_prefix(1);
    if (FirstWordIsGlobal(line)) result.append(line);
  }
  return result;
}

// The walk stops at the first record that is not an instruction, has no
// length, or reaches past the body; label fields outside their record are
// not read.
std::string PlcLabels(std::span<const uint8_t> body) {
  std::string result;
  size_t off = 0;
  while (off + kRecordHead <= body.size() && body[off] == kRecordClassInstruction) {
    const size_t length = LoadLe16(&body[off + 2]);
    // The length covers the whole record, head included. A zero length would never advance off,
    // and one past the body's end would read beyond it.
    if (length == 0 || length > body.size() - off) break;
    std::span<const uint8_t> record = body.subspan(off, length);
    if (record[1] == kInstructionLabel && record.size() > kOffOperandKind) {
      char line[64];
      if (record[kOffOperandKind] == kOperandNumber && record.size() >= kOffOperand + 4) {
        // The operand is read as signed: bytes 07 00 00 00 give "LBL L7\r\n", FF FF FF FF give
        // "LBL L-1\r\n". 64 bytes hold any 32-bit value.
        std::snprintf(line, sizeof line, "LBL L%d\r\n", static_cast<int32_t>(LoadLe32(&record[kOffOperand])));
        result += line;
      } else if (record[kOffOperandKind] == kOperandName && record.size() > kOffOperand) {
        std::span<const uint8_t> operand = record.subspan(kOffOperand);
        const void* zero = std::memchr(operand.data(), 0, operand.size());
        size_t nameLength = zero ? static_cast<const uint8_t*>(zero) - operand.data() : operand.size();
        result += "LBL @";
        result.append(reinterpret_cast<const char*>(operand.data()), nameLength);
        result += "\r\n";
      }
    }
    off += length;
  }
  return result;
}

// The body and the hash both use the normalised text, cut to the length NormaliseBasicText
// returns.
int32_t MakeBasicKlib(std::string_view source, std::vector<uint8_t>& file) {
  std::vector<uint8_t> text;
  if (int32_t rc = ReadHostFile(source, text); rc != kOk) return rc;
  const size_t length = NormaliseBasicText(std::span<uint8_t>(text));
  text.resize(length);
  file = BasicKlibImage(text, ProgramTextHash(std::span<const uint8_t>(text)));
  return kOk;
}

// The hash comes from ReadPlcCode and is stored unchanged.
int32_t MakePlcKlib(std::string_view source, std::vector<uint8_t>& file) {
  std::vector<uint8_t> code;
  uint32_t hash = 0;
  if (int32_t rc = ReadPlcCode(source, code, hash); rc != kOk) return rc;
  file = PlcKlibImage(code, hash);
  return kOk;
}

}  // namespace

// The body length field equals the text size; no terminator is counted.
std::vector<uint8_t> BasicKlibImage(std::span<const uint8_t> normalisedText, uint32_t hash) {
  return KlibImage(kBasicMagic, normalisedText, static_cast<uint32_t>(normalisedText.size()), hash,
                   normalisedText.size());
}

// Example: 40 bytes of code give a length field of 41 and 16 + 41 = 57 bytes, rounded to a 64-byte
// file.
std::vector<uint8_t> PlcKlibImage(std::span<const uint8_t> code, uint32_t hash) {
  // The zero after the code belongs to the body.
  return KlibImage(kPlcMagic, code, static_cast<uint32_t>(code.size() + 1), hash, code.size() + 1);
}

int32_t MakeKlib(std::string_view sourcePath, std::string_view klibPath) {
  std::vector<uint8_t> file;
  int32_t rc;
  // Any other extension fails before the source is read.
  if (HasExtension(sourcePath, ".bas")) {
    rc = MakeBasicKlib(sourcePath, file);
  } else if (HasExtension(sourcePath, ".plc")) {
    rc = MakePlcKlib(sourcePath, file);
  } else {
    return kErrFileFormat;
  }
  if (rc != kOk) return rc;
  // The image length is already a multiple of 32, as the block cipher needs.
  if (rc = KsecureEncipherBlocks(file); rc != kOk) return rc;
  return WriteHostFileReplacing(klibPath, file);
}

int32_t GetKlibFileType(std::string_view path, int32_t& kind) {
  std::vector<uint8_t> head;
  uint64_t length = 0;
  // Only one block is read, together with the file's total length.
  if (int32_t rc = ReadHostFileHead(path, kKsecureBlockSize, head, length); rc != kOk) return rc;
  if (head.size() < kKsecureBlockSize) return kErrOs;
  // Whole-file length is checked before any deciphering.
  if (length % kKsecureBlockSize != 0) return kErrKlbInvalid;
  if (int32_t rc = KsecureDecipher(head.data()); rc != kOk) return rc;
  if (std::memcmp(head.data(), kBasicMagic, 4) == 0) {
    // The same numbers as kKindBasicLibrary and kKindPlcLibrary.
    kind = 2;
  } else if (std::memcmp(head.data(), kPlcMagic, 4) == 0) {
    kind = 3;
  } else {
    return kErrKlbInvalid;
  }
  return kOk;
}

int32_t KlibGlobalDefine(std::span<uint8_t> file, std::string& text) {
  if (file.empty() || file.size() % kKsecureBlockSize != 0) return kErrKlbInvalid;
  // The caller's bytes stay deciphered even when the magic then fails.
  if (int32_t rc = KsecureDecipherBlocks(file); rc != kOk) return rc;
  // Valid because the size is at least one 32-byte block. In a PLC body the zero after the code is
  // not an instruction class, so the label walk stops there.
  std::span<const uint8_t> body = file.subspan(kLibraryHeaderSize);
  if (std::memcmp(file.data(), kBasicMagic, 4) == 0) {
    text = BasicGlobals(body);
  } else if (std::memcmp(file.data(), kPlcMagic, 4) == 0) {
    text = PlcLabels(body);
  } else {
    return kErrKlbInvalid;
  }
  return kOk;
}

int32_t GetKlibGlobalDefine(std::string_view path, char* out, uint32_t size) {
  // A null buffer is rejected before the file is read; size 0 still reads and parses the file but
  // writes nothing.
  if (!out) return kErrBadArgument;
  std::vector<uint8_t> file;
  if (int32_t rc = ReadHostFile(path, file); rc != kOk) return rc;
  std::string text;
  if (int32_t rc = KlibGlobalDefine(file, text); rc != kOk) return rc;
  if (size == 0) return kOk;
  // Always terminated: a caller reads the result as a C string.
  const size_t copied = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), copied);
  // Example: size 10 and 25 characters of text copy 9 bytes and zero 1; 3 characters copy 3 and
  // zero 7.
  std::memset(out + copied, 0, size - copied);
  return kOk;
}

}  // namespace korvan::project
