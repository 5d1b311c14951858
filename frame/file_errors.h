/*
 * Folds the host file statuses onto three library codes: any open failure gives 20014, a long name
 * 20013, and size, memory and I/O failures 20006.
 */
#pragma once
// The error code of a host file operation.
#include <cstdint>

#include "frame/error_codes.h"
#include "platform/host_files.h"

namespace korvan {

inline int32_t FileErrorCode(platform::FileStatus status) {
  switch (status) {
    case platform::FileStatus::kOk: return kOk;
    case platform::FileStatus::kCannotOpen:
    case platform::FileStatus::kNotRegular: return kErrFileOpen;
    case platform::FileStatus::kNameTooLong: return kErrNameTooLong;
    case platform::FileStatus::kTooLarge:
    case platform::FileStatus::kNoMemory:
    case platform::FileStatus::kIoError: return kErrOs;
  }
  return kErrOs;
}

}  // namespace korvan
