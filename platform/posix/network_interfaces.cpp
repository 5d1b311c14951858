/*
 * Walks the getifaddrs list and keeps the IPv4 address of each interface that is up and not
 * loopback, converted to host byte order together with its netmask.
 */
#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace korvan::platform {
namespace {

uint32_t HostOrder(const sockaddr* sa) {
  // A missing or non-IPv4 address gives 0, which is also how a missing netmask is reported.
  if (!sa || sa->sa_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
}

}  // namespace

std::vector<InterfaceAddress> LocalIpv4Addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // Entries without an address are skipped.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const uint32_t address = HostOrder(i->ifa_addr);
    // A 127/8 address on another interface still only reaches this computer.
    if ((address >> 24) == 127 || address == 0) continue;
    // A missing interface name becomes an empty string.
    out.push_back({i->ifa_name ? i->ifa_name : "", address, HostOrder(i->ifa_netmask)});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace korvan::platform
