#pragma once
// Process-wide start of the socket layer, once at library start-up. Systems
// whose sockets need no start succeed at once.
namespace korvan::platform {

bool StartSocketLayer();

}  // namespace korvan::platform
