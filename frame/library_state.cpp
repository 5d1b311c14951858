/*
 * One atomic holds the start-up result; the release store and acquire loads mean a thread that
 * reads a failure code also sees what start-up wrote before storing it.
 */
#include "frame/library_state.h"

#include <atomic>

#include "frame/error_codes.h"

namespace korvan::frame {
namespace {

constinit std::atomic<int32_t> g_startup_error{0};

}  // namespace

bool LibraryReady() { return g_startup_error.load(std::memory_order_acquire) == kOk; }

int32_t LibraryStartupError() { return g_startup_error.load(std::memory_order_acquire); }

void SetLibraryStartupError(int32_t code) { g_startup_error.store(code, std::memory_order_release); }

}  // namespace korvan::frame
