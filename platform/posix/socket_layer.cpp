#include "platform/socket_layer.h"

namespace korvan::platform {

// POSIX sockets need no start.
bool StartSocketLayer() { return true; }

}  // namespace korvan::platform
