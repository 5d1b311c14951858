#include "connection/serial/com_extend.h"

#include "connection/transport.h"
#include "frame/error_codes.h"

namespace korvan::connection {

ComExtend::ComExtend(std::shared_ptr<LinkCore> owner) : cnComm(true, true), owner_(std::move(owner)) {}

ComExtend::~ComExtend() = default;

void ComExtend::OnReceive() {
  uint8_t buffer[kReceiveBuffer];
  const uint32_t count = Read(buffer, sizeof buffer, kReceiveWaitMs);
  FeedEngine(*owner_, buffer, count);
}

void ComExtend::OnWatchFailed() {
  // Nothing will arrive any more: the connection closes at the next chance
  // rather than after three time-outs.
  owner_->link_fault.store(kErrCom, std::memory_order_relaxed);
  OnReplyIfWaiting(*owner_);
}

}  // namespace korvan::connection
