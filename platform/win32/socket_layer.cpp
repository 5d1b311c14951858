#include "platform/socket_layer.h"

#include <winsock2.h>

namespace korvan::platform {

bool StartSocketLayer() {
  // Version 2.2: the sockets wait on event objects (WSAEventSelect), which
  // version 1.1 does not have. Every start is counted by the system, so the
  // sockets' own start (udp_socket.cpp) and the library's may both run.
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

}  // namespace korvan::platform
