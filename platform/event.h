#pragma once
// Auto- or manual-reset event with a timed wait.
#include <cstdint>
#if !defined(_WIN32)
#include <condition_variable>
#include <mutex>
#endif

namespace korvan::platform {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class Event {
 public:
  Event(bool manual_reset, bool initially_set);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
#if defined(_WIN32)
  ~Event();
#endif

  void Set();
  void Reset();
  // True when the event was set within ms (an auto-reset event is then reset).
  bool Wait(uint32_t ms);

 private:
#if defined(_WIN32)
  void* handle_;  // the system's event object
#else
  std::mutex mutex_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
#endif
};

}  // namespace korvan::platform
