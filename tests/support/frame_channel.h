#pragma once
// The hand-off between an in-process test transport and the thread that plays
// the controller: Send queues each frame, the peer thread takes them in order.
// The thread co-owns the channel, so a transport that gives up waiting for it
// at a close never leaves it reading freed memory.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "connection/transport.h"
#include "frame/error_codes.h"
#include "platform/thread.h"

namespace korvan::testsupport {

class FrameChannel {
 public:
  // False once stopped.
  bool Push(const uint8_t* frame, uint32_t length) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return false;
      frames_.emplace_back(frame, frame + length);
    }
    cv_.notify_all();
    return true;
  }
  // The next frame; false once stopped.
  bool Pop(std::vector<uint8_t>* frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !running_ || !frames_.empty(); });
    if (!running_) return false;
    *frame = std::move(frames_.front());
    frames_.pop_front();
    return true;
  }
  // Sleeps up to ms; true when stopped meanwhile.
  bool StoppedWithin(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !running_; });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> frames_;
  bool running_ = true;
};

// A FrameChannel with the peer thread that serves it.
class ChannelPeer {
 public:
  ~ChannelPeer() { Stop(); }

  // Stops an earlier peer, then runs loop(channel) on a new thread.
  bool Start(std::function<void(const std::shared_ptr<FrameChannel>&)> loop) {
    Stop();
    channel_ = std::make_shared<FrameChannel>();
    return thread_.Start([channel = channel_, loop = std::move(loop)] { loop(channel); });
  }
  // The transport's send: 20001 when no peer runs.
  int32_t Send(const uint8_t* frame, uint32_t length) {
    return channel_ && channel_->Push(frame, length) ? kOk : kErrUnknown;
  }
  void Stop() {
    if (!channel_) return;
    channel_->Stop();
    thread_.Stop(connection::kThreadStopMs);
    channel_.reset();
  }

 private:
  std::shared_ptr<FrameChannel> channel_;
  platform::Thread thread_;
};

}  // namespace korvan::testsupport
