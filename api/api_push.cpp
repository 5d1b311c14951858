/*
 * Exports the auto-upload callback setter through the logged connection wrapper, so each failing
 * call also writes "KVN_SetAutoUpCallBack err:CODE" to the diagnostic log.
 */
#include "api/boundary.h"
#include "commands/push.h"
#include "korvan.h"

using korvan::api::ControllerConnection;
namespace cmd = korvan::commands;

extern "C" {

KVN_API int32_t KVN_SetAutoUpCallBack(KVN_HANDLE handle, AutoUpCallback callback) {
  return korvan::api::WithConnectionLogged("KVN_SetAutoUpCallBack", handle, [&](ControllerConnection& c) {
    return cmd::SetAutoUpCallBack(c, callback);
  });
}

}  // extern "C"
