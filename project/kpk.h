#pragma once
// Program packages (Kpk): a 32-byte header, the project image with every
// member's stored size and hash, then the members' prepared contents. The
// whole package is either enciphered with the Ksecure cipher or coded with
// the two-minus coding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvan::project {

inline constexpr size_t kKpkHeaderSize = 32;
// Header fields.
inline constexpr size_t kKpkOffLength = 4;     // u32 T
inline constexpr size_t kKpkOffEncipher = 8;   // u8: 1 enciphered, 0 coded
inline constexpr size_t kKpkOffPassword = 9;   // u8: 1 with a password
inline constexpr size_t kKpkOffOne = 10;       // u16 1
inline constexpr size_t kKpkOffIdentity = 12;  // u32
inline constexpr size_t kKpkOffDigest = 16;    // 16 bytes MD5

bool HasKpkMagic(const uint8_t* bytes);

// How a package is protected: its header byte kKpkOffEncipher. An enciphered
// package is a whole number of 32-byte cipher blocks.
enum class PackageCipher : uint8_t { kCoded = 0, kEnciphered = 1 };

// Builds a package from a project image and the directory its members lie in.
// The image's record count is trusted: `image` must hold 64 + 36 n bytes.
// The first pass writes its size estimates into the records of `image`; the
// final sizes and hashes go only into the package's copy. On success
// `package` holds the T bytes of the package; on failure it is untouched.
// kErrBadArgument (null image), kErrFileFormat, kErrNameTooLong, kErrFileOpen,
// kErrKlbInvalid, kErrOs and every error of member preparation.
int32_t BuildKpk(uint8_t* image, std::string_view directory, const char* password, PackageCipher cipher,
                 uint32_t identity, std::vector<uint8_t>& package);

// Reads a binary project image file and builds the package of the members
// in that file's directory (the make-and-write and make-and-download
// functions that take an image file).
int32_t BuildKpkFromImageFile(std::string_view imagePath, const char* password, PackageCipher cipher, uint32_t identity,
                              std::vector<uint8_t>& package);

// True when the first 32 bytes, deciphered in a copy, begin with the package
// magic. False for fewer than 32 bytes.
bool IsEncipheredKpk(std::span<const uint8_t> package);

// Turns an enciphered package of `length` bytes into the coded form in place.
// `buffer` must hold `length` rounded up to 32 bytes (else kErrBadArgument,
// untouched). kErrFileFormat when the deciphered magic is wrong; the buffer is
// then left deciphered.
int32_t KpkToCoded(std::span<uint8_t> buffer, uint32_t length);

// Builds an enciphered package and writes it to `kpkPath` whole or not at all.
int32_t WriteKpkFile(uint8_t* image, std::string_view directory, std::string_view kpkPath, const char* password,
                     uint32_t identity);
int32_t WriteKpkFileFromImageFile(std::string_view imagePath, std::string_view kpkPath, const char* password,
                                  uint32_t identity);

}  // namespace korvan::project
