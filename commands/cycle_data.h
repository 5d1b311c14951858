#pragma once
// The two readers of what a controller sends for a cyclic-upload channel:
// the layout in its reply to the enable (command 427), and the values in a
// data copy (push type 399 or the reply to command 428).
//
// Data copy: the items one after the other without gaps, each taking its
// byte size; value k of an item (k = index - start) begins at bit k x width;
// bits are packed eight to a byte from bit 0, wider values little-endian.
// The layout is the controller's word, never checked against the sizes:
// a read that would reach past the copy's 2048 bytes is refused instead.
#include <cstdint>
#include <span>
#include <string_view>

#include "commands/cycle_text.h"

namespace korvan::commands {

inline constexpr size_t kCycleDataSize = 2048;

// Applies the layout of a command-427 reply (the whole message) to the
// items read from the cycle text: type, width and count from the reply;
// the start index from the reply too, unless the text's start lies above
// 65535 and agrees with the reply in its low 16 bits. 0, or 20038 when the
// reply counts other items than the text holds or is too short for them.
int32_t ApplyCycleLayout(std::span<const uint8_t> reply, CycleLayout* layout);

// One value as both results of the read functions.
struct CycleValue {
  double real = 0.0;
  int32_t integer = 0;
};

// Looks up the item named name (any letter case) whose range holds index
// and converts its value from data: 0; 20039 when no item fits; 20038 when
// the value lies beyond the data copy; 3205 for a floating-point item of a
// width other than 32 or 64.
//
// Integers of 8, 16 and 32 bits are zero-extended when unsigned, else
// sign-extended; 64-bit integers are always signed (integer: their low 32
// bits); any other integer width is one bit. Floating-point values give
// integer truncated toward zero, held to the 32-bit range (NaN gives 0).
int32_t ReadCycleValue(const CycleLayout& layout, std::span<const uint8_t, kCycleDataSize> data,
                       std::string_view name, uint32_t index, CycleValue* value);

}  // namespace korvan::commands
