#pragma once
// The binary project image (KpjImage): a 64-byte header and one 36-byte
// record per member. The same bytes are a binary project file on disk, the
// caller's image of the *2 functions and the file table inside a package.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::project {

inline constexpr size_t kKpjHeaderSize = 64;
inline constexpr size_t kKpjRecordSize = 36;
inline constexpr size_t kKpjMaxProjectRecords = 1000;  // what a project file may list

// Header fields.
inline constexpr size_t kKpjOffCount = 12;       // u16 record count n
inline constexpr size_t kKpjOffZeroed = 24;      // u32, zeroed in every package
inline constexpr size_t kKpjOffPicturePack = 28; // u32 picture packing flag

// Record fields.
inline constexpr size_t kRecOffName = 0;  // 26 bytes, zero-terminated
inline constexpr size_t kRecNameField = 26;
inline constexpr size_t kRecOffKind = 26;
inline constexpr size_t kRecOffAutoRun = 27;
inline constexpr size_t kRecOffSize = 28;
inline constexpr size_t kRecOffHash = 32;

// Member kinds that other code names.
inline constexpr uint8_t kKindBasic = 1;
inline constexpr uint8_t kKindBasicLibrary = 2;
inline constexpr uint8_t kKindPlcLibrary = 3;
inline constexpr uint8_t kKindPlc = 4;
inline constexpr uint8_t kKindHmi = 5;
inline constexpr uint8_t kKindSharedObject = 14;
inline constexpr uint8_t kKindDll = 15;
inline constexpr uint8_t kKindUnknown = 255;

inline size_t KpjImageLength(size_t n) { return kKpjHeaderSize + kKpjRecordSize * n; }

bool HasKpjMagic(const uint8_t* image);
uint16_t KpjRecordCount(const uint8_t* image);
inline uint8_t* KpjRecord(uint8_t* image, size_t i) { return image + kKpjHeaderSize + kKpjRecordSize * i; }
inline const uint8_t* KpjRecord(const uint8_t* image, size_t i) {
  return image + kKpjHeaderSize + kKpjRecordSize * i;
}

// The member name of a record; 20013 when its field holds no terminator.
int32_t KpjRecordName(const uint8_t* record, std::string& name);

// Writes a whole record: name (zero-padded field), kind, auto-run, size, hash.
void WriteKpjRecord(uint8_t* record, const std::string& name, uint8_t kind, int8_t autoRun, uint32_t size,
                    uint32_t hash);

// Magic, version, time of creation (UTC), n, and zeros at 14 and 22..63.
// Bytes 8..11 are left as they are.
void WriteKpjHeader(uint8_t* image, uint16_t n);

// The number of package bytes a member of `contentLength` bytes occupies: the
// next multiple of 4 strictly above it, or of 16 when the next member is a
// shared object or DLL (nextKind, or -1 for the last member).
uint64_t StoredSize(uint64_t contentLength, int nextKind);

// The kind of record i+1, or -1 when record i is the last.
int NextKind(const uint8_t* image, size_t i, size_t n);

// Whether the member path carries an extension its kind requires. The package
// builder (strict) requires one for kinds 1 to 5, 7, 20 to 29, 40 and 41;
// image completion does not check kinds 5, 7 and 41.
bool MemberExtensionFits(std::string_view path, uint8_t kind, bool strict);

// Checks an image held in memory of known length: magic (20011), length
// 64 + 36 n (20012).
int32_t CheckKpjImage(std::span<const uint8_t> image);

// Reads a binary project image file whole and checks it; the directory is the
// path up to its last separator. 20014, 20006, 20011, 20012.
int32_t ReadKpjImageFile(std::string_view path, std::vector<uint8_t>& image, std::string& directory);

}  // namespace korvan::project
