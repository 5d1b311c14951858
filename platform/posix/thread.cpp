/*
 * Runs a body on a std::thread and lets Stop wait a bounded time for it to end. The thread's
 * lambda shares State with the object and sets done under the mutex once the body returns. Stop
 * waits on that flag, joins if it was set and otherwise detaches, then drops State so Start can
 * run again.
 */
#include "platform/thread.h"

#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace korvan::platform {

struct Thread::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

Thread::~Thread() { Stop(kWaitForever); }

bool Thread::Start(std::function<void()> body) {
  if (state_) return false;
  auto state = std::make_shared<State>();
  try {
    thread_ = std::thread([state, body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool Thread::Stop(uint32_t ms) {
  if (!state_) return true;
  bool ended;
  if (IsCurrent()) {
    // A thread stopping itself cannot join; it ends when its body returns.
    thread_.detach();
    state_.reset();
    return false;
  }
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (ms == kWaitForever)
      state_->cv.wait(lock, [this] { return state_->done; });
    // After an unbounded wait, done is already true, so this returns at once.
    ended = state_->cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return state_->done; });
  }
  if (ended)
    thread_.join();
  else
    thread_.detach();
  state_.reset();
  return ended;
}

bool Thread::IsCurrent() const { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

}  // namespace korvan::platform
