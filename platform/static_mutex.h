#pragma once
// A mutex for process-wide state that must work from before the first static
// constructor to after the last static destructor: constant-initialised and
// trivially destructible. Use it with std::lock_guard like std::mutex.
#if defined(_WIN32)
namespace korvan::platform {

// std::mutex over winpthreads has neither property; the system's slim
// reader/writer lock (one pointer, zero when free) has both.
class StaticMutex {
 public:
  constexpr StaticMutex() = default;
  StaticMutex(const StaticMutex&) = delete;
  StaticMutex& operator=(const StaticMutex&) = delete;
  void lock();
  void unlock();

 private:
  void* lock_ = nullptr;
};

}  // namespace korvan::platform
#else
#include <mutex>

namespace korvan::platform {

// glibc's std::mutex is both already.
using StaticMutex = std::mutex;

}  // namespace korvan::platform
#endif
