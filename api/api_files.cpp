// The program store, 3Files, RAM files, the controller's own files, flash
// blocks and log: each a command number and one transfer-engine operation or
// one command message.
#include "api/boundary.h"
#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "frame/error_codes.h"
#include "korvan.h"
#include "transfer/file_commands.h"
#include "transfer/flash.h"
#include "transfer/host_files.h"
#include "transfer/ram_files.h"
#include "transfer/transfer_engine.h"

using namespace korvan;
using api::ControllerConnection;
namespace cmd = korvan::commands;

namespace {

// The reply text goes into name with KVN_REPLY_TEXT_SIZE as the capacity, so every caller's name
// buffer must be at least that size. The reply number goes into value.
int32_t QueryListing(ControllerConnection& c, uint16_t command, uint16_t selector, char* name, uint32_t* value) {
  return transfer::QueryText(c, command, selector, name, KVN_REPLY_TEXT_SIZE, value);
}

// These are the selector values sent with a find command: 0 for first, 0xFFFF for next and 0xFFFE
// for current.
constexpr uint16_t kListFirst = 0;
constexpr uint16_t kListNext = 0xFFFF;
constexpr uint16_t kListCurrent = 0xFFFE;

}  // namespace

extern "C" {

// Program store.

KVN_API int32_t KVN_RunKpkFile(KVN_HANDLE handle, const char* name) {
  // Each entry passes its own exported name to WithConnectionLogged, so keep the string in step if
  // an entry is renamed.
  return api::WithConnectionLogged("KVN_RunKpkFile", handle, [&](ControllerConnection& c) {
    return transfer::NamedCommand(c, cmd::kCmdResumeOrRun, name);
  });
}

KVN_API int32_t KVN_UpCurKpjToMem(KVN_HANDLE handle, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  return api::WithConnectionLogged("KVN_UpCurKpjToMem", handle, [&](ControllerConnection& c) {
    // Unlike the 3File, controller-file and firmware uploads that share UploadToMemory, this one
    // sends no name.
    return transfer::UploadToMemory(c, cmd::kCmdUpCurProject, buffer, capacity, nullptr, length);
  });
}

KVN_API int32_t KVN_ReadCmdBinPrefix(KVN_HANDLE handle, const char* text, uint8_t* buffer, uint32_t* count) {
  return api::WithConnectionLogged("KVN_ReadCmdBinPrefix", handle, [&](ControllerConnection& c) {
    return transfer::ReadBinaryPrefix(c, text, buffer, count);
  });
}

// 3Files.

KVN_API int32_t KVN_Check3File(KVN_HANDLE handle, const char* name, uint8_t* exists, uint32_t* size) {
  // A null exists pointer is refused through GuardLogged before the handle is resolved, so this
  // error does not depend on the handle. The size pointer is not checked at this layer.
  if (!exists) return api::GuardLogged("KVN_Check3File", [] { return kErrBadArgument; });
  return api::WithConnectionLogged(
      "KVN_Check3File", handle, [&](ControllerConnection& c) { return transfer::Check3File(c, name, exists, size); });
}

KVN_API int32_t KVN_FindFirst3File(KVN_HANDLE handle, char* name, uint32_t* value) {
  return api::WithConnectionLogged("KVN_FindFirst3File", handle, [&](ControllerConnection& c) {
    // The first, next and current 3File queries differ only in the selector sent with
    // kCmdFind3File.
    return QueryListing(c, cmd::kCmdFind3File, kListFirst, name, value);
  });
}

KVN_API int32_t KVN_FindNext3File(KVN_HANDLE handle, char* name, uint32_t* value) {
  return api::WithConnectionLogged("KVN_FindNext3File", handle, [&](ControllerConnection& c) {
    return QueryListing(c, cmd::kCmdFind3File, kListNext, name, value);
  });
}

KVN_API int32_t KVN_GetCur3File(KVN_HANDLE handle, char* name, uint32_t* value) {
  return api::WithConnectionLogged("KVN_GetCur3File", handle, [&](ControllerConnection& c) {
    return QueryListing(c, cmd::kCmdFind3File, kListCurrent, name, value);
  });
}

KVN_API int32_t KVN_Delete3File(KVN_HANDLE handle, const char* name) {
  return api::WithConnectionLogged("KVN_Delete3File", handle, [&](ControllerConnection& c) {
    // A null name is refused inside the callback, before NamedCommand builds a message.
    if (!name) return kErrBadArgument;
    return transfer::NamedCommand(c, cmd::kCmdDelete3File, name);
  });
}

KVN_API int32_t KVN_RemoveAll3Files(KVN_HANDLE handle) {
  // This is sent as a plain command with only its number and no payload.
  return api::WithConnectionLogged("KVN_RemoveAll3Files", handle,
                                   [&](ControllerConnection& c) { return cmd::CmdPlain(c, cmd::kCmdRemoveAll3Files); });
}

KVN_API int32_t KVN_Down3File(KVN_HANDLE handle, const char* host_file, const char* name) {
  return api::WithConnectionLogged("KVN_Down3File", handle, [&](ControllerConnection& c) {
    // This shares kCmdDown3File with KVN_DownMem3File: here host_file goes to DownloadHostFile,
    // while that call hands the caller's buffer to DownloadBlocks.
    return transfer::DownloadHostFile(c, cmd::kCmdDown3File, host_file, name);
  });
}

KVN_API int32_t KVN_DownMem3File(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length, const char* name) {
  return api::WithConnectionLogged("KVN_DownMem3File", handle, [&](ControllerConnection& c) {
    return transfer::DownloadBlocks(c, cmd::kCmdDown3File, 0, buffer, length, name);
  });
}

KVN_API int32_t KVN_Up3File(KVN_HANDLE handle, const char* host_file, const char* name) {
  return api::WithConnectionLogged("KVN_Up3File", handle, [&](ControllerConnection& c) {
    // This shares kCmdUp3File with KVN_Up3FileToMem, but the data lands in host_file instead of a
    // buffer.
    return transfer::UploadHostFile(c, cmd::kCmdUp3File, host_file, name);
  });
}

KVN_API int32_t KVN_Up3FileToMem(KVN_HANDLE handle, uint8_t* buffer, uint32_t capacity, const char* name,
                                 uint32_t* length) {
  return api::WithConnectionLogged("KVN_Up3FileToMem", handle, [&](ControllerConnection& c) {
    return transfer::UploadToMemory(c, cmd::kCmdUp3File, buffer, capacity, name, length);
  });
}

// RAM files.

KVN_API int32_t KVN_Down3FileRam(KVN_HANDLE handle, const char* host_file, const char* name, int32_t type) {
  return api::WithConnectionLogged("KVN_Down3FileRam", handle, [&](ControllerConnection& c) {
    std::string field;
    // The name and type are first combined into the single field that the RAM command carries. An
    // error from RamFileName is returned before any transfer starts.
    if (int32_t rc = transfer::RamFileName(name, type, &field); rc != kOk) return rc;
    return transfer::DownloadHostFile(c, cmd::kCmdDown3FileRam, host_file, field.c_str());
  });
}

KVN_API int32_t KVN_DownMem3FileRam(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length, const char* name,
                                    int32_t type) {
  return api::WithConnectionLogged("KVN_DownMem3FileRam", handle, [&](ControllerConnection& c) {
    std::string field;
    if (int32_t rc = transfer::RamFileName(name, type, &field); rc != kOk) return rc;
    // This is the memory twin of KVN_Down3FileRam and builds the same combined field, but it sends
    // the buffer through DownloadBlocks.
    return transfer::DownloadBlocks(c, cmd::kCmdDown3FileRam, 0, buffer, length, field.c_str());
  });
}

KVN_API int32_t KVN_3FileRamGetRemainSpace(KVN_HANDLE handle, uint16_t argument, uint32_t* space) {
  return api::WithConnectionLogged("KVN_3FileRamGetRemainSpace", handle, [&](ControllerConnection& c) {
    // The argument is sent as a 16-bit value, and the 32-bit value in the reply is written to
    // space.
    return cmd::CmdU16GetU32(c, cmd::kCmd3FileRamRemainSpace, argument, space);
  });
}

KVN_API int32_t KVN_3FileRamDownBegin(KVN_HANDLE handle, uint16_t ram_file, int32_t type, const char* name,
                                      uint32_t* value) {
  return api::WithConnectionLogged("KVN_3FileRamDownBegin", handle, [&](ControllerConnection& c) {
    // KVN_3FileRamDownBegin, KVN_3FileRamDownPart, KVN_3FileRamDownPart_Bin and
    // KVN_3FileRamDownEnd all identify the RAM file by the same ram_file number.
    return transfer::RamFileBegin(c, ram_file, type, name, value);
  });
}

KVN_API int32_t KVN_3FileRamDownPart(KVN_HANDLE handle, uint16_t ram_file, const uint8_t* data, uint32_t length,
                                     uint32_t* value) {
  return api::WithConnectionLogged("KVN_3FileRamDownPart", handle, [&](ControllerConnection& c) {
    // Passing nullptr for the pieces means data is sent as one run of length bytes.
    return transfer::DownloadRamPart(c, ram_file, data, length, nullptr, value);
  });
}

KVN_API int32_t KVN_3FileRamDownPart_Bin(KVN_HANDLE handle, uint16_t ram_file, uint32_t count,
                                         const uint32_t* boundaries, const uint8_t* data, uint32_t* value) {
  return api::WithConnectionLogged("KVN_3FileRamDownPart_Bin", handle, [&](ControllerConnection& c) {
    // The count and boundaries are wrapped in RamPieces and passed in place of a length, which is
    // therefore 0 here.
    const transfer::RamPieces pieces{count, boundaries};
    return transfer::DownloadRamPart(c, ram_file, data, 0, &pieces, value);
  });
}

KVN_API int32_t KVN_3FileRamDownEnd(KVN_HANDLE handle, uint16_t ram_file) {
  return api::WithConnectionLogged("KVN_3FileRamDownEnd", handle,
                                   [&](ControllerConnection& c) { return transfer::RamFileEnd(c, ram_file); });
}

KVN_API int32_t KVN_Run3FileRam(KVN_HANDLE handle, int32_t first, int32_t second) {
  return api::WithConnectionLogged("KVN_Run3FileRam", handle, [&](ControllerConnection& c) {
    // Only the low 16 bits of each argument reach RamRun, so 70000 arrives as 4464 and -1 as
    // 0xFFFF.
    return transfer::RamRun(c, static_cast<uint16_t>(first), static_cast<uint16_t>(second));
  });
}

// Controller files.

KVN_API int32_t KVN_FindFirstFile(KVN_HANDLE handle, char* name, uint32_t* value) {
  return api::WithConnectionLogged("KVN_FindFirstFile", handle, [&](ControllerConnection& c) {
    // These queries use the same listing selectors as the 3File finds, sent with kCmdFindFile
    // instead.
    return QueryListing(c, cmd::kCmdFindFile, kListFirst, name, value);
  });
}

KVN_API int32_t KVN_FindNextFile(KVN_HANDLE handle, char* name, uint32_t* value) {
  return api::WithConnectionLogged("KVN_FindNextFile", handle, [&](ControllerConnection& c) {
    return QueryListing(c, cmd::kCmdFindFile, kListNext, name, value);
  });
}

KVN_API int32_t KVN_DownFile(KVN_HANDLE handle, const char* host_file, const char* name) {
  return api::WithConnectionLogged("KVN_DownFile", handle, [&](ControllerConnection& c) {
    // This shares kCmdDownFile with KVN_DownMemFile; the two differ only in whether the bytes come
    // from host_file or from a buffer.
    return transfer::DownloadHostFile(c, cmd::kCmdDownFile, host_file, name);
  });
}

KVN_API int32_t KVN_DownMemFile(KVN_HANDLE handle, const uint8_t* buffer, uint32_t length, const char* name) {
  return api::WithConnectionLogged("KVN_DownMemFile", handle, [&](ControllerConnection& c) {
    return transfer::DownloadBlocks(c, cmd::kCmdDownFile, 0, buffer, length, name);
  });
}

KVN_API int32_t KVN_UpFile(KVN_HANDLE handle, const char* host_file, const char* name) {
  return api::WithConnectionLogged("KVN_UpFile", handle, [&](ControllerConnection& c) {
    // This shares kCmdUpFile with KVN_UpFileToMem, which writes into a caller buffer of the given
    // capacity and reports the length.
    return transfer::UploadHostFile(c, cmd::kCmdUpFile, host_file, name);
  });
}

KVN_API int32_t KVN_UpFileToMem(KVN_HANDLE handle, uint8_t* buffer, uint32_t capacity, const char* name,
                                uint32_t* length) {
  return api::WithConnectionLogged("KVN_UpFileToMem", handle, [&](ControllerConnection& c) {
    return transfer::UploadToMemory(c, cmd::kCmdUpFile, buffer, capacity, name, length);
  });
}

KVN_API int32_t KVN_DeleteFile(KVN_HANDLE handle, const char* name) {
  return api::WithConnectionLogged("KVN_DeleteFile", handle, [&](ControllerConnection& c) {
    // A null name is refused here before NamedCommand runs, just as in KVN_Delete3File.
    if (!name) return kErrBadArgument;
    return transfer::NamedCommand(c, cmd::kCmdDeleteFile, name);
  });
}

// Flash and log.

KVN_API int32_t KVN_FlashWritef(KVN_HANDLE handle, uint32_t block, uint32_t count, const float* values) {
  return api::WithConnectionLogged("KVN_FlashWritef", handle, [&](ControllerConnection& c) {
    // The block number, the count and the values pointer are passed to FlashWrite without any
    // checks at this layer.
    return transfer::FlashWrite(c, block, count, values);
  });
}

KVN_API int32_t KVN_FlashReadf(KVN_HANDLE handle, uint32_t block, uint32_t count, float* values, uint32_t* read) {
  return api::WithConnectionLogged("KVN_FlashReadf", handle, [&](ControllerConnection& c) {
    // The read count is written by FlashRead; this layer checks none of the pointers.
    return transfer::FlashRead(c, block, count, values, read);
  });
}

KVN_API int32_t KVN_UpLog(KVN_HANDLE handle, const char* host_file) {
  return api::WithConnectionLogged("KVN_UpLog", handle, [&](ControllerConnection& c) {
    // The log upload sends no name, in both its file form and its memory form.
    return transfer::UploadHostFile(c, cmd::kCmdUpLog, host_file, nullptr);
  });
}

KVN_API int32_t KVN_UpLogToMem(KVN_HANDLE handle, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  return api::WithConnectionLogged("KVN_UpLogToMem", handle, [&](ControllerConnection& c) {
    return transfer::UploadToMemory(c, cmd::kCmdUpLog, buffer, capacity, nullptr, length);
  });
}

}  // extern "C"
