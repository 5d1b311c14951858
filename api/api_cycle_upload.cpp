/*
 * Exposes cyclic upload per channel: enabling it with a cycle and a text, disabling it, forcing a
 * single upload, counting received uploads, and reading buffered values by name and index. Each
 * entry resolves the handle through WithConnection and hands the channel unchanged to the matching
 * commands function. Both read entries call CycleUpRead into a local CycleValue and copy out
 * either its real or its integer member.
 */
#include "api/boundary.h"
#include "commands/cyclic_upload.h"
#include "korvan.h"

using korvan::kErrBadArgument;
using korvan::kErrInvalidHandle;
using korvan::kOk;
using korvan::api::ControllerConnection;
using korvan::api::WithConnection;
namespace cmd = korvan::commands;

extern "C" {

KVN_API int32_t KVN_CycleUpEnable(KVN_HANDLE handle, int32_t channel, float cycle, const char* text) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    // The text is required, while the channel and cycle are passed on as given.
    if (!text) return kErrBadArgument;
    return cmd::CycleUpEnable(c, channel, cycle, text);
  });
}

KVN_API int32_t KVN_CycleUpDisable(KVN_HANDLE handle, int32_t channel) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::CycleUpDisable(c, channel); });
}

KVN_API int32_t KVN_CycleUpForceOnce(KVN_HANDLE handle, int32_t channel) {
  return WithConnection(handle, [&](ControllerConnection& c) { return cmd::CycleUpForceOnce(c, channel); });
}

KVN_API uint32_t KVN_CycleUpGetRecvTimes(KVN_HANDLE handle, int32_t channel) {
  // 20009 as the value: what callers test for.
  return korvan::api::WithConnectionOr(static_cast<uint32_t>(kErrInvalidHandle), handle,
                                       [&](ControllerConnection& c) { return cmd::CycleUpGetRecvTimes(c, channel); });
}

KVN_API int32_t KVN_CycleUpReadBuff(KVN_HANDLE handle, int32_t channel, const char* name, uint32_t index,
                                    double* value) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    if (!name || !value) return kErrBadArgument;
    cmd::CycleValue v;
    const int32_t rc = cmd::CycleUpRead(c, channel, name, index, &v);
    // *value is written only on kOk, so a failed read leaves the caller's variable unchanged.
    if (rc == kOk) *value = v.real;
    return rc;
  });
}

KVN_API int32_t KVN_CycleUpReadBuffInt(KVN_HANDLE handle, int32_t channel, const char* name, uint32_t index,
                                       int32_t* value) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    if (!name || !value) return kErrBadArgument;
    cmd::CycleValue v;
    const int32_t rc = cmd::CycleUpRead(c, channel, name, index, &v);
    // This is the same read as KVN_CycleUpReadBuff, but it copies the integer member of CycleValue
    // instead of the real one.
    if (rc == kOk) *value = v.integer;
    return rc;
  });
}

}  // extern "C"
