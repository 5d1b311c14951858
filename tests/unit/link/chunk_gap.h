#pragma once
// The staleness rule of a byte stream: a partial frame followed by a silence
// of kStaleGapMs or more is a remnant of a lost byte, not the start of what
// comes next. The tests' is_stale callbacks keep one ChunkGap and ask it with
// the tick of each chunk, as a connection does with its last chunk time.
#include <cstdint>

namespace korvan::link {

inline constexpr uint32_t kStaleGapMs = 2000;

class ChunkGap {
 public:
  // Records a chunk at now_ms; true when the previous one came kStaleGapMs or
  // more before it. Unsigned difference: survives the tick counter's wrap.
  bool Stale(uint32_t now_ms) {
    bool stale = seen_ && now_ms - last_ >= kStaleGapMs;
    last_ = now_ms;
    seen_ = true;
    return stale;
  }

 private:
  uint32_t last_ = 0;
  bool seen_ = false;
};

}  // namespace korvan::link
