#pragma once
// The computer's own IPv4 addresses on its network interfaces: what a search
// for controllers broadcasts from, one probe out of each interface.
#include <cstdint>
#include <string>
#include <vector>

namespace korvan::platform {

struct InterfaceAddress {
  std::string interface_name;
  uint32_t address = 0;  // host byte order
  uint32_t netmask = 0;  // host byte order; 0 when the system gives none
};

// The IPv4 addresses of the interfaces that are up, in the system's order
// (per interface, its primary address first), loopback left out. Empty when
// the system cannot list them.
std::vector<InterfaceAddress> LocalIpv4Addresses();

}  // namespace korvan::platform
