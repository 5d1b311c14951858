// Package download and RAM run, and the functions that build a package and
// download it in one call: the package comes from project/, the download is
// the transfer engine's.
#include <cstring>
#include <span>
#include <vector>

#include "api/boundary.h"
#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "frame/error_codes.h"
#include "frame/log.h"
#include "korvan.h"
#include "project/kpk.h"
#include "transfer/host_files.h"
#include "transfer/transfer_engine.h"

using namespace korvan;

namespace {

using api::ControllerConnection;

int32_t Download(ControllerConnection& c, uint16_t command, const std::vector<uint8_t>& bytes, uint32_t length) {
  return transfer::DownloadBlocks(c, command, 0, bytes.data(), length, nullptr);
}

// An enciphered package in the coded form a RAM run takes: `length` bytes
// copied into a buffer of whole 32-byte blocks (zeros after them), deciphered
// and coded. 20011 when it does not decipher to a package.
int32_t CodedCopy(const uint8_t* bytes, uint32_t length, std::vector<uint8_t>& coded) {
  if (length > UINT32_MAX - 31) return kErrBadArgument;
  coded.assign((static_cast<size_t>(length) + 31) & ~size_t{31}, 0);
  if (length) std::memcpy(coded.data(), bytes, length);
  return project::KpkToCoded(coded, length);
}

// Builds a coded package and downloads it under `command` (no name).
template <typename Build>
int32_t BuildAndDownload(ControllerConnection& c, uint16_t command, Build build) {
  std::vector<uint8_t> package;
  if (int32_t rc = build(package); rc != kOk) return rc;
  return Download(c, command, package, static_cast<uint32_t>(package.size()));
}

}  // namespace

extern "C" KVN_API int32_t KVN_DownKpk(KVN_HANDLE handle, const char* kpkFile, const char* name) {
  return api::WithConnectionLogged("KVN_DownKpk", handle, [&](ControllerConnection& c) {
    if (!kpkFile) return kErrBadArgument;
    return transfer::DownloadHostFile(c, commands::kCmdDownPackage, kpkFile, name);
  });
}

extern "C" KVN_API int32_t KVN_DownMemKpk(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length, const char* name) {
  return api::WithConnectionLogged("KVN_DownMemKpk", handle, [&](ControllerConnection& c) {
    return transfer::DownloadBlocks(c, commands::kCmdDownPackage, 0, buffer, length, name);
  });
}

extern "C" KVN_API int32_t KVN_DownKpkToRamAndRun(KVN_HANDLE handle, const char* kpkFile) {
  return api::WithConnectionLogged("KVN_DownKpkToRamAndRun", handle, [&](ControllerConnection& c) {
    if (!kpkFile) return kErrBadArgument;
    std::vector<uint8_t> file;
    if (int32_t rc = transfer::ReadWholeFile(kpkFile, file); rc != kOk) return rc;
    // A package file is always taken as enciphered; it goes with its own length.
    const uint32_t length = static_cast<uint32_t>(file.size());
    std::vector<uint8_t> coded;
    if (int32_t rc = CodedCopy(file.data(), length, coded); rc != kOk) return rc;
    return Download(c, commands::kCmdDownPackageToRam, coded, length);
  });
}

extern "C" KVN_API int32_t KVN_DownMemKpkToRamAndRun(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length) {
  return api::WithConnectionLogged("KVN_DownMemKpkToRamAndRun", handle, [&](ControllerConnection& c) {
    if (!buffer || length == 0) return kErrBadArgument;
    if (!project::IsEncipheredKpk(std::span<const uint8_t>(buffer, length)))
      return transfer::DownloadBlocks(c, commands::kCmdDownPackageToRam, 0, buffer, length, nullptr);
    // Enciphered: sent coded, in whole blocks. Only the caller's `length`
    // bytes are read.
    std::vector<uint8_t> coded;
    if (int32_t rc = CodedCopy(buffer, length, coded); rc != kOk) return rc;
    return Download(c, commands::kCmdDownPackageToRam, coded, static_cast<uint32_t>(coded.size()));
  });
}

extern "C" KVN_API int32_t KVN_MakeKpkAndDown(KVN_HANDLE handle, const char* kpjImageFile, const char* password,
                                              uint32_t identity) {
  return api::WithConnectionLogged("KVN_MakeKpkAndDown", handle, [&](ControllerConnection& c) {
    return BuildAndDownload(c, commands::kCmdDownPackageAndRun, [&](std::vector<uint8_t>& package) {
      if (!kpjImageFile) return kErrBadArgument;
      return project::BuildKpkFromImageFile(kpjImageFile, password, 0, identity, package);
    });
  });
}

extern "C" KVN_API int32_t KVN_MakeKpkAndDown2(KVN_HANDLE handle, uint8_t* kpjImage, const char* memberDir,
                                               const char* password, uint32_t identity) {
  return api::WithConnectionLogged("KVN_MakeKpkAndDown2", handle, [&](ControllerConnection& c) {
    return BuildAndDownload(c, commands::kCmdDownPackageAndRun, [&](std::vector<uint8_t>& package) {
      if (!kpjImage) return kErrBadArgument;
      return project::BuildKpk(kpjImage, memberDir ? memberDir : "", password, 0, identity, package);
    });
  });
}

extern "C" KVN_API int32_t KVN_MakeKpkAndRamRun(KVN_HANDLE handle, const char* kpjImageFile, const char* password,
                                                uint32_t identity) {
  return api::WithConnectionLogged("KVN_MakeKpkAndRamRun", handle, [&](ControllerConnection& c) {
    return BuildAndDownload(c, commands::kCmdDownPackageToRam, [&](std::vector<uint8_t>& package) {
      if (!kpjImageFile) return kErrBadArgument;
      return project::BuildKpkFromImageFile(kpjImageFile, password, 0, identity, package);
    });
  });
}

extern "C" KVN_API int32_t KVN_MakeKpkAndRamRun2(KVN_HANDLE handle, uint8_t* kpjImage, const char* memberDir,
                                                 const char* password, uint32_t identity) {
  return api::WithConnectionLogged("KVN_MakeKpkAndRamRun2", handle, [&](ControllerConnection& c) {
    return BuildAndDownload(c, commands::kCmdDownPackageToRam, [&](std::vector<uint8_t>& package) {
      if (!kpjImage) return kErrBadArgument;
      return project::BuildKpk(kpjImage, memberDir ? memberDir : "", password, 0, identity, package);
    });
  });
}
