#pragma once
// Setting and removing environment variables on both systems. On Windows the
// C run-time's copy (what getenv reads, in the tests and the library alike)
// and the process's own (what child processes inherit) are both changed.
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace korvan::testsupport {

inline void SetEnv(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  // An empty value would remove the variable there.
  if (value.empty()) {
    ::_putenv((name + "=").c_str());
    SetEnvironmentVariableA(name.c_str(), "");
    return;
  }
  ::_putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void UnsetEnv(const std::string& name) {
#if defined(_WIN32)
  ::_putenv_s(name.c_str(), "");
  SetEnvironmentVariableA(name.c_str(), nullptr);
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace korvan::testsupport
