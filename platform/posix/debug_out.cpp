/*
 * Sends debug text to a sink that a test has installed, or else to standard error when the
 * environment asks for it. The start-up failure message always goes to standard error.
 */
#include "platform/debug_out.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvan::platform {
namespace {

std::atomic<DebugSinkFn> g_sink{nullptr};

bool DebugWanted() {
  const char* value = std::getenv("KORVAN_DEBUG");
  // Only unset, empty and exactly "0" mean off, so "00" or "false" turn output on; the variable is
  // read on every call, so a change takes effect at once.
  return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

void DebugOut(const char* text) {
  if (!text) return;
  // An installed sink takes the text even when KORVAN_DEBUG is off.
  if (DebugSinkFn sink = g_sink.load(std::memory_order_acquire)) {
    sink(text);
    return;
  }
  if (DebugWanted()) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
}

void ShowStartupFailure(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void SetDebugSinkForTesting(DebugSinkFn sink) { g_sink.store(sink, std::memory_order_release); }

}  // namespace korvan::platform
