/*
 * Holds the process-wide secure identifier in one atomic, read and set with relaxed order, so it
 * orders no other memory.
 */
#include "commands/connect_secure_id.h"

#include <atomic>

namespace korvan::commands {
namespace {
std::atomic<uint32_t> g_secure_id{0};
}

uint32_t ConnectSecureId() { return g_secure_id.load(std::memory_order_relaxed); }
void SetConnectSecureId(uint32_t id) { g_secure_id.store(id, std::memory_order_relaxed); }

}  // namespace korvan::commands
