/*
 * Prepares program packages for download and passes them to the block transfer engine's
 * DownloadBlocks, always in mode 0. A package file can go as it is through DownloadHostFile. For a
 * RAM run, an enciphered package is first copied into a zero-padded buffer of whole 32-byte blocks
 * and coded by CodedCopy. The Build functions have the project layer build a coded package, which
 * is then sent whole with no name.
 */
#include "transfer/packages.h"

#include <cstring>
#include <span>
#include <vector>

#include "frame/error_codes.h"
#include "project/kpk.h"
#include "transfer/host_files.h"
#include "transfer/transfer_engine.h"

namespace korvan::transfer {
namespace {

using project::PackageCipher;

// An enciphered package in the coded form a RAM run takes: `length` bytes
// copied into a buffer of whole 32-byte blocks (zeros after them), deciphered
// and coded. 20011 when it does not decipher to a package.
int32_t CodedCopy(const uint8_t* bytes, uint32_t length, std::vector<uint8_t>& coded) {
  // Guards the round-up below, since a length within 31 of the 32-bit maximum would wrap past it.
  if (length > UINT32_MAX - 31) return kErrBadArgument;
  // Rounds up to a multiple of 32: for example, 70 bytes gives a 96-byte buffer whose last 26
  // bytes are zero.
  coded.assign((static_cast<size_t>(length) + 31) & ~size_t{31}, 0);
  if (length) std::memcpy(coded.data(), bytes, length);
  return project::KpkToCoded(coded, length);
}

int32_t Download(ControllerConnection& c, uint16_t command, const std::vector<uint8_t>& bytes, uint32_t length) {
  return DownloadBlocks(c, command, 0, bytes.data(), length, nullptr);
}

}  // namespace

int32_t DownloadPackageFile(ControllerConnection& c, uint16_t command, const char* path, const char* name) {
  return DownloadHostFile(c, command, path, name);
}

int32_t DownloadPackageFileToRam(ControllerConnection& c, uint16_t command, const char* path) {
  std::vector<uint8_t> file;
  if (int32_t rc = ReadWholeFile(path, file); rc != kOk) return rc;
  // The cast is exact because ReadWholeFile refuses files longer than 32 bits.
  const uint32_t length = static_cast<uint32_t>(file.size());
  std::vector<uint8_t> coded;
  if (int32_t rc = CodedCopy(file.data(), length, coded); rc != kOk) return rc;
  // Sends the file's own length, not the size of the padded buffer.
  return Download(c, command, coded, length);
}

int32_t DownloadPackageToRam(ControllerConnection& c, uint16_t command, const uint8_t* data, uint32_t length) {
  if (!data || length == 0) return kErrBadArgument;
  // A package that is not enciphered goes straight from the caller's memory, without a copy.
  if (!project::IsEncipheredKpk(std::span<const uint8_t>(data, length)))
    return DownloadBlocks(c, command, 0, data, length, nullptr);
  std::vector<uint8_t> coded;
  if (int32_t rc = CodedCopy(data, length, coded); rc != kOk) return rc;
  // Here the whole padded buffer goes out, so 70 bytes in means 96 bytes sent.
  return Download(c, command, coded, static_cast<uint32_t>(coded.size()));
}

int32_t BuildAndDownloadFromImageFile(ControllerConnection& c, uint16_t command, std::string_view image_file,
                                      const char* password, uint32_t identity) {
  std::vector<uint8_t> package;
  if (int32_t rc = project::BuildKpkFromImageFile(image_file, password, PackageCipher::kCoded, identity, package);
      rc != kOk)
    return rc;
  return Download(c, command, package, static_cast<uint32_t>(package.size()));
}

int32_t BuildAndDownload(ControllerConnection& c, uint16_t command, uint8_t* image, std::string_view member_directory,
                         const char* password, uint32_t identity) {
  std::vector<uint8_t> package;
  if (int32_t rc = project::BuildKpk(image, member_directory, password, PackageCipher::kCoded, identity, package);
      rc != kOk)
    return rc;
  return Download(c, command, package, static_cast<uint32_t>(package.size()));
}

}  // namespace korvan::transfer
