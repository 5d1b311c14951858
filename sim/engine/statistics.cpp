/*
 * Lets a caller block until a predicate over the counts holds. wait_for tests it under the lock at
 * once, then again after every notification from Update.
 */
#include "sim/engine/statistics.h"

#include <chrono>

namespace korvan::sim {

bool Statistics::WaitUntil(const std::function<bool(const StatisticsSnapshot&)>& predicate,
                           uint32_t timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return predicate(data_); });
}

}  // namespace korvan::sim
