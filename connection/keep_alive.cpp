#include "connection/keep_alive.h"

#include <atomic>

#include "connection/connection.h"
#include "connection/transaction.h"
#include "platform/event.h"

namespace korvan::connection {

struct KeepAlive::Shared {
  std::atomic<bool> running{true};
  // Manual reset: wakes the thread at the stop.
  platform::Event stop{true, false};

  void Signal() {
    running.store(false, std::memory_order_release);
    stop.Set();
  }
};

namespace {

// Command 0, no arguments; the engine writes the sequence number.
constexpr uint8_t kKeepAliveMessage[6] = {6, 0, 0, 0, 0, 0};

}  // namespace

bool KeepAlive::Start(std::weak_ptr<ControllerConnection> connection, uint32_t interval_ms) {
  Stop();
  auto s = std::make_shared<Shared>();
  auto thread = std::make_unique<platform::Thread>();
  // Everything the thread touches is its own (s, the weak reference): a
  // thread detached at a stop, or one that runs the connection's destructor
  // itself by holding the last reference, touches nothing that is gone.
  const bool started = thread->Start([s, connection = std::move(connection), interval_ms] {
    while (s->running.load(std::memory_order_acquire)) {
      s->stop.Wait(interval_ms);
      if (!s->running.load(std::memory_order_acquire)) break;
      // A connection that is gone or closed simply gets no keep-alive.
      if (ConnectionRef c = connection.lock(); c && c->IsOpen()) TransactNoReply(*c, kKeepAliveMessage);
    }
  });
  if (!started) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  shared_ = std::move(s);
  thread_ = std::move(thread);
  return true;
}

void KeepAlive::RequestStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shared_) shared_->Signal();
}

void KeepAlive::Stop() {
  std::shared_ptr<Shared> s;
  std::unique_ptr<platform::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s = std::move(shared_);
    thread = std::move(thread_);
  }
  if (s) s->Signal();
  // On the keep-alive thread itself this detaches it; it then ends at once.
  if (thread) thread->Stop(kThreadStopMs);
}

}  // namespace korvan::connection
