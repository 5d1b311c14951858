#pragma once
// A thread that can be stopped with a time limit. A thread cannot be killed
// safely, so Stop() waits up to the limit and then detaches it. Everything a
// detached thread may still touch must be co-owned by it (capture a
// std::shared_ptr in the body), never borrowed from the stopper.
#include <cstdint>
#include <functional>
#include <memory>
#if !defined(_WIN32)
#include <thread>
#endif

namespace korvan::platform {

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // False when the system refuses a thread.
  bool Start(std::function<void()> body);
  bool Running() const { return state_ != nullptr; }
  // Wake the thread first (close its socket, set its event), then call this.
  // True when it ended within ms and was joined; false when it was detached.
  bool Stop(uint32_t ms);
  bool IsCurrent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
#if defined(_WIN32)
  void* handle_ = nullptr;  // the system's thread object
  uint32_t id_ = 0;
#else
  std::thread thread_;
#endif
};

}  // namespace korvan::platform
