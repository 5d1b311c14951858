#pragma once
// The system's 32-bit millisecond tick counter. Elapsed times are unsigned
// differences (now - then), so they survive the counter's wrap.
#include <cstdint>

namespace korvan::platform {

using TickFn = uint32_t (*)();

uint32_t Tick();

// Tests replace the clock to reach time-outs and wraps without waiting;
// nullptr restores the real one.
void SetTickSourceForTesting(TickFn source);

inline uint32_t TicksSince(uint32_t then) { return Tick() - then; }

void SleepMs(uint32_t ms);

}  // namespace korvan::platform
