// The controller specification and the pass-through command.
#include "api/boundary.h"
#include "commands/envelope.h"
#include "commands/specification.h"
#include "korvan.h"

using korvan::api::ControllerConnection;
using korvan::api::WithConnection;
namespace cmd = korvan::commands;

extern "C" {

// The spec pointer is checked only once the callback runs on a connection, and a null spec returns
// kErrBadArgument before any command is sent.
KVN_API int32_t KVN_GetSysSpecification(KVN_HANDLE handle, KVN_SYS_SPECIFICATION* spec) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    if (!spec) return korvan::kErrBadArgument;
    return cmd::GetSysSpecification(c, spec);
  });
}

KVN_API int32_t KVN_CustomCommand(KVN_HANDLE handle, const uint8_t* request, uint8_t* reply) {
  return WithConnection(handle, [&](ControllerConnection& c) {
    // No lengths are passed, so CmdRaw alone decides how many bytes it reads from request and
    // writes to reply.
    if (!request || !reply) return korvan::kErrBadArgument;
    return cmd::CmdRaw(c, request, reply);
  });
}

}  // extern "C"
