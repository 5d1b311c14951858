#include "platform/debug_out.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace korvan::platform {
namespace {

std::atomic<DebugSinkFn> g_sink{nullptr};

// The texts are UTF-8 in the source; the message box takes UTF-16, so they
// read the same whatever the system's code page.
std::wstring Wide(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return L"";
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

}  // namespace

void DebugOut(const char* text) {
  if (!text) return;
  if (DebugSinkFn sink = g_sink.load(std::memory_order_acquire)) {
    sink(text);
    return;
  }
  OutputDebugStringA(text);
}

void ShowStartupFailure(const char* text) {
  if (!text) return;
  // Standard error as on every system, for programs run from a console and
  // for tests; the box for everybody else.
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  OutputDebugStringA(text);
  // A test that catches debug text gets no box to click away.
  if (g_sink.load(std::memory_order_acquire)) return;
  MessageBoxW(nullptr, Wide(text).c_str(), L"korvan", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void SetDebugSinkForTesting(DebugSinkFn sink) { g_sink.store(sink, std::memory_order_release); }

}  // namespace korvan::platform
