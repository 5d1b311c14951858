#include "api/boundary.h"
#include "commands/envelope.h"
#include "commands/sys_specification.h"
#include "korvan.h"

using korvan::api::Guard;
using korvan::api::kErrNotReady;
namespace cmd = korvan::commands;

extern "C" {

KVN_API int32_t KVN_GetSysSpecification(KVN_HANDLE handle, KVN_SYS_SPECIFICATION* spec) {
  return Guard(kErrNotReady, [&] {
    auto c = cmd::Pin(handle);
    if (!c) return korvan::kErrInvalidHandle;
    return cmd::GetSysSpecification(c.get(), spec);
  });
}

KVN_API int32_t KVN_CustomCommand(KVN_HANDLE handle, const uint8_t* request, uint8_t* reply) {
  return Guard(kErrNotReady, [&] {
    auto c = cmd::Pin(handle);
    if (!c) return korvan::kErrInvalidHandle;
    return cmd::CustomCommand(c.get(), request, reply);
  });
}

}  // extern "C"
