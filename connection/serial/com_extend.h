#pragma once
// ComExtend: the serial port of one connection. Its receive notification
// hands what arrived to the connection's link engine.
//
// It points at the connection's LinkCore rather than the connection itself:
// the watch thread may outlive a close (cn_comm.h), and the core is what a
// transport thread is allowed to co-own (transport.h).
#include <memory>

#include "connection/link_core.h"
#include "connection/serial/cn_comm.h"

namespace korvan::connection {

// What one receive notification reads at most: one less than its buffer.
inline constexpr uint32_t kReceiveBuffer = 2048;
inline constexpr uint32_t kReceiveWaitMs = 20;

class ComExtend : public cnComm {
 public:
  explicit ComExtend(std::shared_ptr<LinkCore> owner);
  ~ComExtend() override;

  // Reads up to 2047 bytes and feeds them to the link engine, also when
  // there were none (the engine's chunk clock still ticks).
  void OnReceive() override;

  LinkCore& owner() { return *owner_; }

 protected:
  // A port that failed for good marks the link failed and wakes a request
  // waiting for its reply.
  void OnWatchFailed() override;

 private:
  const std::shared_ptr<LinkCore> owner_;
};

}  // namespace korvan::connection
