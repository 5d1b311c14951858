#pragma once
// The controller's cyclic upload: up to four channels, each a list of items
// that it reads from its memory model (the names the command line knows,
// read as the command line reads them) and pushes to the host that enabled
// it (push type 399) every cycle, and once on demand (command 428).
//
// Command 427 takes the channel, the enable flag, the cycle (ms; 0 or less:
// on demand only) and the cycle text: items NAME or NAME(start[, count[,
// type]]), commas between items optional, "_" before a line end continuing
// the text. Each name has its own type (VR: 32-bit float, TABLE: 64-bit
// float, D: unsigned 16 bits, IN: bits, ...); a third word in the
// parentheses asks for another: bit, i8, u8, i16, u16, i32, u32, i64, u64,
// f32 or f64 (values wrap into integer widths). The reply gives the layout:
// item count, total bytes, then per item the start index (low 16 bits),
// count, type byte and width.
//
// Faults: the layout may lie about the total bytes (one more than the
// pushes carry) or about the counts (every item 65535 values).
#include <cstdint>
#include <string>
#include <vector>

#include "sim/engine/command.h"

namespace korvan::sim {

struct ControllerState;

enum class LayoutLie : uint8_t { kNone, kTotal, kCounts };

struct CycleUploadItem {
  std::string name;  // upper case
  uint32_t start = 0;
  uint32_t count = 1;
  uint8_t type = 0;  // bit 7 float, bit 6 unsigned
  uint8_t width = 0;
};

struct CycleUploadChannel {
  uint8_t number = 0;
  uint32_t period_ms = 0;  // 0: on demand only
  uint32_t next_due = 0;
  uint64_t peer = 0;  // the host that enabled it
  std::vector<CycleUploadItem> items;
  uint32_t total_bytes = 0;
};

struct CycleUpload {
  static constexpr size_t kChannels = 4;
  static constexpr size_t kMaxItems = 32;

  std::vector<CycleUploadChannel> channels;  // at most kChannels
  LayoutLie lie = LayoutLie::kNone;
  uint64_t copies = 0;  // data copies made, pushed or on demand
};

// Reads the cycle text as the controller does: 0 or a status (2033 for a
// name it cannot upload, 2060 for a malformed text, 2024 for values beyond
// an area, 2063 for more than 32 items).
uint32_t ParseCycleItems(ControllerState& state, const std::string& text, std::vector<CycleUploadItem>* items);
// The channel's data copy, read from the memory model now.
std::vector<uint8_t> MakeCycleCopy(ControllerState& state, const CycleUploadChannel& channel);

void RegisterCyclicUploadCommands(CommandTable& table);

}  // namespace korvan::sim
