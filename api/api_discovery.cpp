/*
 * Searches for controllers on Ethernet and opens them, either by address text or by a packed
 * 32-bit address. Every opening path goes through SearchAndOpen, which probes the address first
 * and opens an Ethernet connection only if the probe returns kOk.
 */
#include <cstdio>
#include <cstring>

#include "api/boundary.h"
#include "commands/session.h"
#include "connection/discovery/discovery.h"
#include "korvan.h"

using korvan::api::Guard;
using korvan::api::kErrNotReady;
namespace cmd = korvan::commands;
namespace conn = korvan::connection;

namespace {

// This is the wait used by KVN_OpenEth and KVN_OpenEth2, which take no wait argument.
constexpr uint32_t kOpenEthWaitMs = 100;

int32_t SearchAndOpen(const char* address, uint32_t wait_ms, KVN_HANDLE* handle) {
  // The handle pointer is checked before probing, so a null output pointer never starts a probe.
  if (!handle) return korvan::kErrBadArgumentLocal;
  const int32_t rc = conn::ProbeController(address, wait_ms);
  if (rc != korvan::kOk) return rc;
  return cmd::OpenController(KVN_LINK_ETHERNET, address, handle);
}

}  // namespace

extern "C" {

KVN_API int32_t KVN_SearchEth(char* text, uint32_t capacity, uint32_t search_ms) {
  return Guard(kErrNotReady, [&] { return conn::SearchControllers(text, capacity, search_ms); });
}

KVN_API int32_t KVN_SearchAndOpenEth(const char* address, uint32_t wait_ms, KVN_HANDLE* handle) {
  return Guard(kErrNotReady, [&] { return SearchAndOpen(address, wait_ms, handle); });
}

KVN_API int32_t KVN_OpenEth(const char* address, KVN_HANDLE* handle) {
  return Guard(kErrNotReady, [&] { return SearchAndOpen(address, kOpenEthWaitMs, handle); });
}

KVN_API int32_t KVN_OpenEth2(uint32_t address, KVN_HANDLE* handle) {
  return Guard(kErrNotReady, [&] {
    uint8_t b[4];
    std::memcpy(b, &address, sizeof b);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return SearchAndOpen(text, kOpenEthWaitMs, handle);
  });
}

}  // extern "C"
