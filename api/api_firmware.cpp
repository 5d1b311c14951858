// Firmware: check and download of firmware files, upload of the controller's.
#include "api/boundary.h"
#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "frame/error_codes.h"
#include "korvan.h"
#include "transfer/firmware.h"
#include "transfer/host_files.h"
#include "transfer/transfer_engine.h"

using namespace korvan;
using api::ControllerConnection;
namespace cmd = korvan::commands;

extern "C" {

KVN_API int32_t KVN_CheckFirmWare(KVN_HANDLE handle, const char* firmware_file) {
  // Only CheckFirmware runs here; the download itself is done separately by KVN_DownFirmWare.
  return api::WithConnectionLogged("KVN_CheckFirmWare", handle,
                                   [&](ControllerConnection& c) { return transfer::CheckFirmware(c, firmware_file); });
}

KVN_API int32_t KVN_DownFirmWare(KVN_HANDLE handle, const char* firmware_file) {
  // Firmware is downloaded through its own DownloadFirmware routine rather than the shared
  // DownloadHostFile used for other files.
  return api::WithConnectionLogged(
      "KVN_DownFirmWare", handle, [&](ControllerConnection& c) { return transfer::DownloadFirmware(c, firmware_file); });
}

KVN_API int32_t KVN_UpFirmToMem(KVN_HANDLE handle, uint8_t* buffer, uint32_t capacity, const char* name,
                                uint32_t* length) {
  return api::WithConnectionLogged("KVN_UpFirmToMem", handle, [&](ControllerConnection& c) {
    // This uses the shared UploadToMemory path with kCmdUpFirmware, so buffer, capacity and length
    // behave as in the file uploads.
    return transfer::UploadToMemory(c, cmd::kCmdUpFirmware, buffer, capacity, name, length);
  });
}

KVN_API int32_t KVN_UpFirmFile(KVN_HANDLE handle, const char* host_file, const char* name) {
  return api::WithConnectionLogged("KVN_UpFirmFile", handle, [&](ControllerConnection& c) {
    // This uses the same command number as KVN_UpFirmToMem, but writes to host_file instead of a
    // buffer.
    return transfer::UploadHostFile(c, cmd::kCmdUpFirmware, host_file, name);
  });
}

}  // extern "C"
