#pragma once
// What a cyclic-upload channel carries: the items of its cycle text, as the
// library reads the text, and the layout the controller announces for them.
//
// Cycle text: items such as "MPOS(0,4), VR(10) IN", each a name and an
// optional parenthesised part, commas between them optional. The library
// reads only the name and the leading number in the parentheses (the start
// index); everything else in the parentheses is for the controller, which
// reads the same text for itself and answers with the layout.
#include <array>
#include <cstdint>
#include <string_view>

namespace korvan::commands {

inline constexpr int kMaxCycleItems = 32;
inline constexpr size_t kMaxCycleName = 47;  // characters
inline constexpr size_t kMaxCycleText = 2025;

// Item type byte: bit 7 floating point; else bit 6 unsigned; else signed.
inline constexpr uint8_t kCycleFloat = 0x80;
inline constexpr uint8_t kCycleUnsigned = 0x40;

struct CycleItem {
  char name[kMaxCycleName + 1] = {};  // upper case
  int32_t start = 0;                  // index of the first value
  int32_t count = 0;
  uint8_t type = 0;
  uint8_t width = 0;       // bits per value
  int32_t byte_size = 0;   // (count x width + 7) / 8
};

struct CycleLayout {
  int32_t item_count = 0;
  int32_t total_bytes = 0;  // of one data copy, as announced
  std::array<CycleItem, kMaxCycleItems> items{};
};

// Reads the items of text into layout (names and start indices; an item
// written without parentheses starts at 0). 0, 3201 for a name of 48
// characters or more, 3203 for a character where a name must begin, 20037
// for a 33rd item. layout is written in any case (what was read so far).
int32_t ParseCycleText(std::string_view text, CycleLayout* layout);

}  // namespace korvan::commands
