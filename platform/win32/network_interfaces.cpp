/*
 * Lists the IPv4 addresses of interfaces that are up and not loopback, each with its adapter name
 * and a netmask built from its on-link prefix length. LocalIpv4Addresses grows a buffer until the
 * adapter list fits, then walks each adapter's unicast addresses, and Netmask turns a prefix into
 * a host-order mask. A failed query gives an empty list.
 */
#include "platform/network_interfaces.h"

// clang-format off: winsock2 before the headers that need it.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

namespace korvan::platform {
namespace {

uint32_t Netmask(unsigned prefix) {
  if (prefix == 0 || prefix > 32) return 0;
  // Shifting by 32 is undefined, so 32 is its own case; prefix 24 gives ~(0x100 - 1) = 0xFFFFFF00.
  return prefix == 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
}

}  // namespace

std::vector<InterfaceAddress> LocalIpv4Addresses() {
  std::vector<InterfaceAddress> out;
  std::vector<unsigned char> buffer;
  ULONG size = 16 * 1024;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the call that sizes it and the one that fills it.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // An overflowing call writes the size it needs into size.
    buffer.resize(size);
    rc = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
      if ((address >> 24) == 127 || address == 0) continue;
      out.push_back({a->AdapterName ? a->AdapterName : "", address, Netmask(u->OnLinkPrefixLength)});
    }
  }
  return out;
}

}  // namespace korvan::platform
