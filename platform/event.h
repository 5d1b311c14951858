#pragma once
// Auto- or manual-reset event with a timed wait.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvan::platform {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class Event {
 public:
  Event(bool manual_reset, bool initially_set);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was set within ms (an auto-reset event is then reset).
  bool Wait(uint32_t ms);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
};

}  // namespace korvan::platform
