// Package download and RAM run, and the functions that build a package and
// download it in one call (transfer/packages.h decides what goes).

#include "api/boundary.h"
#include "commands/command_numbers.h"
#include "frame/error_codes.h"
#include "korvan.h"
#include "transfer/packages.h"
#include "transfer/transfer_engine.h"

using namespace korvan;

using api::ControllerConnection;
using api::WithConnectionLogged;

extern "C" KVN_API int32_t KVN_DownKpk(KVN_HANDLE handle, const char* kpk_file, const char* name) {
  return WithConnectionLogged("KVN_DownKpk", handle, [&](ControllerConnection& c) {
    // kpk_file is checked inside the callback, but name is passed to DownloadPackageFile as given.
    if (!kpk_file) return kErrBadArgument;
    // This shares kCmdDownPackage with KVN_DownMemKpk, which sends the caller's buffer through the
    // generic DownloadBlocks instead.
    return transfer::DownloadPackageFile(c, commands::kCmdDownPackage, kpk_file, name);
  });
}

extern "C" KVN_API int32_t KVN_DownMemKpk(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length, const char* name) {
  return WithConnectionLogged("KVN_DownMemKpk", handle, [&](ControllerConnection& c) {
    // Unlike the file variant, the bytes go through DownloadBlocks, the same path used by the
    // memory downloads of 3Files and controller files.
    return transfer::DownloadBlocks(c, commands::kCmdDownPackage, 0, buffer, length, name);
  });
}

extern "C" KVN_API int32_t KVN_DownKpkToRamAndRun(KVN_HANDLE handle, const char* kpk_file) {
  return WithConnectionLogged("KVN_DownKpkToRamAndRun", handle, [&](ControllerConnection& c) {
    if (!kpk_file) return kErrBadArgument;
    // The RAM-run variants send no controller name, only the package.
    return transfer::DownloadPackageFileToRam(c, commands::kCmdDownPackageToRam, kpk_file);
  });
}

extern "C" KVN_API int32_t KVN_DownMemKpkToRamAndRun(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length) {
  return WithConnectionLogged("KVN_DownMemKpkToRamAndRun", handle, [&](ControllerConnection& c) {
    // Both a null buffer and an empty buffer are refused before any transfer starts.
    if (!buffer || length == 0) return kErrBadArgument;
    return transfer::DownloadPackageToRam(c, commands::kCmdDownPackageToRam, buffer, length);
  });
}

extern "C" KVN_API int32_t KVN_MakeKpkAndDown(KVN_HANDLE handle, const char* kpj_image_file, const char* password,
                                              uint32_t identity) {
  // The four make-and-download entries differ only in two ways. The command is
  // kCmdDownPackageAndRun for the two Down entries and kCmdDownPackageToRam for the two RamRun
  // entries. The source is an image file or an image already in memory.
  return WithConnectionLogged("KVN_MakeKpkAndDown", handle, [&](ControllerConnection& c) {
    if (!kpj_image_file) return kErrBadArgument;
    // The password and identity are passed to the build as given.
    return transfer::BuildAndDownloadFromImageFile(c, commands::kCmdDownPackageAndRun, kpj_image_file, password,
                                                   identity);
  });
}

extern "C" KVN_API int32_t KVN_MakeKpkAndDown2(KVN_HANDLE handle, uint8_t* kpj_image, const char* member_dir,
                                               const char* password, uint32_t identity) {
  return WithConnectionLogged("KVN_MakeKpkAndDown2", handle, [&](ControllerConnection& c) {
    if (!kpj_image) return kErrBadArgument;
    // A null member_dir becomes an empty string, so BuildAndDownload always receives a valid
    // pointer.
    return transfer::BuildAndDownload(c, commands::kCmdDownPackageAndRun, kpj_image, member_dir ? member_dir : "",
                                      password, identity);
  });
}

extern "C" KVN_API int32_t KVN_MakeKpkAndRamRun(KVN_HANDLE handle, const char* kpj_image_file, const char* password,
                                                uint32_t identity) {
  return WithConnectionLogged("KVN_MakeKpkAndRamRun", handle, [&](ControllerConnection& c) {
    if (!kpj_image_file) return kErrBadArgument;
    // This is the same build as KVN_MakeKpkAndDown, but the package is sent with
    // kCmdDownPackageToRam.
    return transfer::BuildAndDownloadFromImageFile(c, commands::kCmdDownPackageToRam, kpj_image_file, password,
                                                   identity);
  });
}

extern "C" KVN_API int32_t KVN_MakeKpkAndRamRun2(KVN_HANDLE handle, uint8_t* kpj_image, const char* member_dir,
                                                 const char* password, uint32_t identity) {
  return WithConnectionLogged("KVN_MakeKpkAndRamRun2", handle, [&](ControllerConnection& c) {
    if (!kpj_image) return kErrBadArgument;
    // This is the same build as KVN_MakeKpkAndDown2; only the command number differs, and a null
    // member_dir again becomes an empty string.
    return transfer::BuildAndDownload(c, commands::kCmdDownPackageToRam, kpj_image, member_dir ? member_dir : "",
                                      password, identity);
  });
}
