#pragma once
// The controller's command line as the host drives it: text pieces into an
// input buffer (command 2) of limited free space (command 3), lines taken
// from it one at a time and run by the interpreter, their printed output
// read back in pieces with a state byte (command 4); the direct command (5),
// which runs its text at once and answers with the output; and batch lines
// (command 7).
//
// Time. A line is taken from the input buffer when the command line is free
// and runs execute_delay_ms later; until then its bytes still occupy the
// buffer. A DELAY(ms) keeps the command line busy that much longer after
// its line. Nothing runs on a clock of its own: every command first brings
// the command line up to the present, so a host that polls sees time pass.
//
// Output state of command 4: 0 more output is waiting; 2 idle (nothing
// running, no whole line waiting, not busy, no output left); 1 otherwise.
// A line that fails prints "ERROR <status>: <description>" and a line end.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/engine/command.h"

namespace korvan::sim {

inline constexpr uint8_t kOutputMore = 0;
inline constexpr uint8_t kOutputBusy = 1;
inline constexpr uint8_t kOutputIdle = 2;

struct CommandLineSettings {
  uint32_t input_space = 64;        // bytes of the command input buffer
  uint32_t execute_delay_ms = 0;    // from taking a line to running it
  uint32_t output_piece = 512;      // most output bytes one read returns
  uint32_t output_capacity = 1u << 20;  // further output is dropped (and counted)
};

// What the host did, oldest first, for tests that check the host's pacing:
// the free space each command 3 reported and the size of each piece.
struct CommandLineEvent {
  enum Kind : uint8_t { kSpaceReported, kPieceTaken, kPieceRefused } kind;
  uint32_t value;
};

struct CommandLineCounts {
  uint64_t pieces = 0;          // command 2 pieces taken
  uint64_t pieces_refused = 0;  // larger than the free space
  uint64_t lines_run = 0;
  uint64_t line_errors = 0;
  uint64_t reads = 0;           // command 4
  uint64_t direct_commands = 0;
  uint64_t output_dropped = 0;  // bytes beyond the output capacity
};

// The latest batch of command 7 as it arrived.
struct BatchLines {
  uint8_t mode = 0;
  uint8_t flags = 0;
  uint8_t rows = 0;
  uint8_t columns = 0;
  std::vector<uint8_t> column_ids;
  std::vector<uint32_t> values;  // rows x columns, in arrival order
};

struct CommandLine {
  static constexpr size_t kEventHistory = 16384;

  CommandLineSettings settings;
  std::deque<uint8_t> input;  // bytes not yet taken
  std::string partial;        // a line begun, its end not yet received
  struct Running {
    std::string text;
    uint32_t due = 0;
  };
  std::optional<Running> running;  // a line taken, waiting for its time
  uint32_t busy_until = 0;
  bool busy = false;  // busy_until counts
  std::deque<uint8_t> output;
  CommandLineCounts counts;
  std::deque<CommandLineEvent> events;
  std::optional<BatchLines> last_batch;
  uint64_t batch_rows = 0;  // rows received in every batch so far

  uint32_t free_space() const {
    return input.size() >= settings.input_space ? 0 : settings.input_space - static_cast<uint32_t>(input.size());
  }
};

struct ControllerState;

// Runs every line that is due at tick now.
void AdvanceCommandLine(ControllerState& state, uint32_t now);
// Whether the command line is idle at tick now (after advancing it).
bool CommandLineIdle(ControllerState& state, uint32_t now);
// Appends to the output, up to the capacity.
void PrintToCommandLine(ControllerState& state, const std::string& text);

void RegisterCommandLineCommands(CommandTable& table);

}  // namespace korvan::sim
