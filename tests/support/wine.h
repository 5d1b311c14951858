#pragma once
// Whether this Windows program runs under Wine, whose own versions of some
// system components differ from Windows' in ways the tests name where they
// meet them.
#if defined(_WIN32)
#include <windows.h>
#endif

namespace korvan::testsupport {

inline bool UnderWine() {
#if defined(_WIN32)
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace korvan::testsupport
