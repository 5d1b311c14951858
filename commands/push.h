#pragma once
// Push messages: what a controller sends on its own (function 0x49), and the
// auto-upload callback that receives its type-400 messages.
//
// The handler runs on the connection's receive thread, never on a caller's.
// The callback runs there too, so while it runs nothing else arrives on that
// connection: a reply a caller waits for, further pushes, cyclic data. A
// slow callback delays them by its own running time (a caller whose reply
// is held up longer than its time-out sees 3402); a callback that sends a
// command on its own connection waits for a reply that cannot arrive until
// it returns, and so always ends in the time-out.
#include <cstdint>

#include "connection/connection.h"
#include "korvan.h"

namespace korvan::commands {

using connection::ControllerConnection;

// Push message: length u16, type u16, sequence u16, value u32, then data.
inline constexpr uint32_t kPushHeaderSize = 10;

// The connection's push handler: drops a message with the sequence number
// of the one before (and one shorter than its header), hands type 399 to
// cyclic upload and type 400 to the callback, with the data copied and a
// zero byte after it. message: the bytes after the function code.
void HandlePush(ControllerConnection& connection, const uint8_t* message);
// Installs HandlePush as every connection's push handler.
void InstallPushHandler();

// Switches the controller's auto-upload messages on ("IFAUTOUP_PORT=1") or
// off (null callback, "IFAUTOUP_PORT=0") and stores the callback; when the
// command fails the old one stays. Returns once a call of the old callback
// still running has returned (unless called from within it).
int32_t SetAutoUpCallBack(ControllerConnection& connection, AutoUpCallback callback);
// At the close: asks the controller to stop when a callback is set, then
// removes it whatever the answer, waiting for a call still running.
void StopAutoUpload(ControllerConnection& connection);

}  // namespace korvan::commands
