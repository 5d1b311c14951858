#include "frame/debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "frame/error_codes.h"
#include "platform/debug_out.h"
#include "platform/static_mutex.h"

namespace korvan::frame {
namespace {

// Plain, trivially destructible state: it must still work while the library
// unloads, after other static objects are gone.
struct DebugState {
  std::atomic<uint8_t> level{3};
  platform::StaticMutex mutex;  // guards last
  char last[kDebugBufferSize] = {};
};
constinit DebugState g_debug;

}  // namespace

void DebugPrint(const char* format, ...) {
  if (g_debug.level.load(std::memory_order_relaxed) == 0 || !format) return;
  // Each message is formatted in its own buffer, so simultaneous messages
  // never mix; the shared copy only records the latest.
  char text[kDebugBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  {
    std::lock_guard lock(g_debug.mutex);
    std::memcpy(g_debug.last, text, sizeof text);
  }
  platform::DebugOut(text);
}

int32_t DebugSwitch(int level) {
  if (g_debug.level.load(std::memory_order_relaxed) > 3) return kErrBadArgumentLocal;
  DebugPrint("DebugSwitch to %d!\r\n", level);
  g_debug.level.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
  return kOk;
}

int DebugLevel() { return g_debug.level.load(std::memory_order_relaxed); }

void DebugReset() {
  g_debug.level.store(3, std::memory_order_relaxed);
  std::lock_guard lock(g_debug.mutex);
  g_debug.last[0] = '\0';
}

std::string LastDebugMessage() {
  std::lock_guard lock(g_debug.mutex);
  return g_debug.last;
}

}  // namespace korvan::frame
