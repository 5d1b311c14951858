#pragma once
// What the simulated controller speaks on the link: function codes, Modbus
// exception codes, the statuses it answers command messages with, and the
// size limits of its frames. Kept apart from the library's own link code on
// purpose: the simulator is the library's independent peer. Command numbers
// are the exception: the catalogue keeps them in one place for both sides.
#include <cstddef>
#include <cstdint>

#include "commands/command_numbers.h"

namespace korvan::sim {

// A host looking for controllers sends these 10 characters (no zero) to
// port 502, to one address or broadcast; any datagram back is an answer.
inline constexpr char kSearchProbe[] = "Get IPAddr";
inline constexpr size_t kSearchProbeLength = sizeof kSearchProbe - 1;

enum class Framing : uint8_t { kRtu = 1, kTcp = 2 };

inline constexpr uint8_t kDefaultUnit = 254;
inline constexpr uint8_t kAnyUnit = 0xFE;  // answered by every controller

inline constexpr uint8_t kFnReadCoils = 0x01;
inline constexpr uint8_t kFnReadRegisters = 0x03;
inline constexpr uint8_t kFnWriteCoil = 0x05;
inline constexpr uint8_t kFnWriteRegister = 0x06;
inline constexpr uint8_t kFnWriteCoils = 0x0F;
inline constexpr uint8_t kFnWriteRegisters = 0x10;
inline constexpr uint8_t kFnCommand = 0x48;
inline constexpr uint8_t kFnPush = 0x49;
inline constexpr uint8_t kFnException = 0x80;

inline constexpr uint8_t kExceptionIllegalFunction = 1;
inline constexpr uint8_t kExceptionIllegalAddress = 2;
inline constexpr uint8_t kExceptionIllegalValue = 3;

// Largest quantities one Modbus request may carry.
inline constexpr uint16_t kMaxReadCoils = 2000;
inline constexpr uint16_t kMaxReadRegisters = 125;
inline constexpr uint16_t kMaxWriteCoils = 1968;
inline constexpr uint16_t kMaxWriteRegisters = 123;

// Frames never exceed the host's 2048-byte buffers: a command or push message
// may take 2040 bytes behind the 8 bytes of TCP framing, 2044 behind the 4 of
// RTU framing.
inline constexpr size_t kFrameCapacity = 2048;
inline constexpr size_t kTcpHeaderSize = 6;
inline constexpr size_t kCommandHeaderSize = 6;   // length, command, sequence
inline constexpr size_t kReplyHeaderSize = 10;    // ... and the status
inline constexpr size_t kPushHeaderSize = 10;     // length, type, sequence, value

inline constexpr size_t MessageLimit(Framing framing) {
  return framing == Framing::kTcp ? kFrameCapacity - 8 : kFrameCapacity - 4;
}

// Command-message statuses of the simulated controller.
inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusNotSupported = 3205;
inline constexpr uint32_t kStatusBadArgument = 20002;
inline constexpr uint32_t kStatusReplyTooLarge = 20100;

// Command numbers and push types come from the library's one catalogue.
using commands::kPushAutoUpload;
using commands::kPushCycleData;

}  // namespace korvan::sim
