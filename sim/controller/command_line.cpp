/*
 * Simulates the controller's command line. ExecuteText appends host bytes to the input buffer.
 * AdvanceCommandLine splits that input into lines, runs each through the interpreter after
 * execute_delay_ms, and holds further lines while one leaves it busy. It collects printed text and
 * error lines in a bounded output buffer, which ReadOutput hands back in pieces with a state byte.
 * Each handler advances to the current tick first, so lines progress only as hosts send commands.
 * DirectCommand runs its text at once, outside the queue, and MultiLine records a batch of rows.
 */
#include "sim/controller/command_line.h"

#include <algorithm>

#include "commands/command_numbers.h"
#include "frame/error_catalogue.h"
#include "platform/tick.h"
#include "sim/controller/interpreter.h"
#include "sim/controller/state.h"
#include "sim/controller/statuses.h"

namespace korvan::sim {
namespace {

// A signed difference stays correct across the 32-bit tick wrapping.
bool Reached(uint32_t now, uint32_t tick) { return static_cast<int32_t>(now - tick) >= 0; }

void Record(CommandLine& line, CommandLineEvent::Kind kind, uint32_t value) {
  line.events.push_back(CommandLineEvent{kind, value});
  while (line.events.size() > CommandLine::kEventHistory) line.events.pop_front();
}

std::string ErrorLine(uint32_t status) {
  const char* text = frame::ErrorDescription(static_cast<int32_t>(status));
  // The line reads "ERROR <status>: " followed by the catalogue text, or "controller error" when
  // the catalogue has none.
  return "ERROR " + std::to_string(status) + ": " + (text ? text : "controller error") + "\n";
}

// Runs a text of one or more lines at once (the direct command).
uint32_t RunText(ControllerState& state, const std::string& text, std::string* output) {
  size_t begin = 0;
  // Lines run in order until the first non-zero status, which is returned. The bound lets a final
  // line without a line feed still run; an empty text runs one empty line.
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const BasicOutcome outcome = RunBasicLine(state, std::string_view(text).substr(begin, end - begin), output);
    if (outcome.status) return outcome.status;
    begin = end + 1;
  }
  return 0;
}

// A line's end: a zero byte or a line feed.
bool LineEnd(uint8_t byte) { return byte == 0 || byte == '\n'; }

// The next line of the input, its bytes taken; false when no whole line is
// there (what there is of one moves to partial, freeing its space).
bool TakeLine(CommandLine& line, std::string* text) {
  // Bytes are consumed as they are scanned. An unfinished line leaves the input empty and its
  // bytes in partial, and the next call continues it.
  while (!line.input.empty()) {
    const uint8_t byte = line.input.front();
    line.input.pop_front();
    if (LineEnd(byte)) {
      *text = std::move(line.partial);
      line.partial.clear();
      return true;
    }
    line.partial.push_back(static_cast<char>(byte));
  }
  return false;
}

}  // namespace

void PrintToCommandLine(ControllerState& state, const std::string& text) {
  CommandLine& line = state.command_line;
  // Room clamps to zero when output already fills the capacity. With capacity 100, 90 held and a
  // 25-byte text, 10 bytes are kept and 15 are counted as dropped.
  const size_t room = line.settings.output_capacity > line.output.size()
                          ? line.settings.output_capacity - line.output.size()
                          : 0;
  const size_t n = std::min(room, text.size());
  line.output.insert(line.output.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  line.counts.output_dropped += text.size() - n;
}

void AdvanceCommandLine(ControllerState& state, uint32_t now) {
  CommandLine& line = state.command_line;
  // The command line's own time: when what it did last was done. A host
  // that polls late finds every line run that was due by then, each taken
  // when the one before it ended.
  uint32_t at = now;
  for (;;) {
    if (line.running) {
      if (!Reached(now, line.running->due)) return;
      // Time is taken from due, not now. With a 10 ms delay, lines queued at 0 and a poll at 35:
      // the first runs at 10, the second at 20 and the third at 30, while a fourth, due at 40,
      // waits.
      at = line.running->due;
      std::string output;
      const BasicOutcome outcome = RunBasicLine(state, line.running->text, &output);
      line.running.reset();
      ++line.counts.lines_run;
      if (outcome.status) {
        ++line.counts.line_errors;
        output += ErrorLine(outcome.status);
      }
      PrintToCommandLine(state, output);
      if (outcome.busy_ms) {
        line.busy = true;
        // The next line is held until busy_ms past when this one ran.
        line.busy_until = at + outcome.busy_ms;
      }
    }
    if (line.busy) {
      if (!Reached(now, line.busy_until)) return;
      at = line.busy_until;
      line.busy = false;
    }
    std::string text;
    if (!TakeLine(line, &text)) return;
    // The next line is due execute_delay_ms after the command line's own time, not after the poll.
    line.running = CommandLine::Running{std::move(text), at + line.settings.execute_delay_ms};
  }
}

bool CommandLineIdle(ControllerState& state, uint32_t now) {
  AdvanceCommandLine(state, now);
  const CommandLine& line = state.command_line;
  // Unread output also keeps the command line from being idle.
  return !line.running && !line.busy && line.input.empty() && line.output.empty();
}

namespace {

void ExecuteText(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  CommandLine& line = state.command_line;
  const uint32_t now = platform::Tick();
  AdvanceCommandLine(state, now);
  const std::span<const uint8_t> piece = request.arguments();
  // A piece that does not fit is refused whole and nothing is stored, so the host can resend it
  // once space frees up.
  if (piece.size() > line.free_space()) {
    ++line.counts.pieces_refused;
    Record(line, CommandLineEvent::kPieceRefused, static_cast<uint32_t>(piece.size()));
    return reply.Fail(kStatusOverBuffer);
  }
  ++line.counts.pieces;
  Record(line, CommandLineEvent::kPieceTaken, static_cast<uint32_t>(piece.size()));
  line.input.insert(line.input.end(), piece.begin(), piece.end());
  // Advancing again lets a line completed by this piece be taken, and run at once when the delay
  // is 0.
  AdvanceCommandLine(state, now);
}

void FreeSpace(ControllerState& state, const CommandRequest&, CommandReply& reply) {
  CommandLine& line = state.command_line;
  AdvanceCommandLine(state, platform::Tick());
  // Advancing first makes the space reported count lines already taken.
  const uint32_t space = line.free_space();
  Record(line, CommandLineEvent::kSpaceReported, space);
  reply.AppendU32(space);
}

void ReadOutput(ControllerState& state, const CommandRequest&, CommandReply& reply) {
  CommandLine& line = state.command_line;
  const uint32_t now = platform::Tick();
  AdvanceCommandLine(state, now);
  ++line.counts.reads;
  const size_t n = std::min<size_t>(line.settings.output_piece, line.output.size());
  // More means output remains beyond this piece. Idle means nothing is running, busy or queued,
  // and this piece empties the output. Busy covers the rest.
  uint8_t state_byte = kOutputBusy;
  if (line.output.size() > n)
    state_byte = kOutputMore;
  else if (!line.running && !line.busy && line.input.empty())
    state_byte = kOutputIdle;
  reply.AppendU8(state_byte);
  std::vector<uint8_t> piece(line.output.begin(), line.output.begin() + static_cast<std::ptrdiff_t>(n));
  line.output.erase(line.output.begin(), line.output.begin() + static_cast<std::ptrdiff_t>(n));
  reply.AppendBytes(piece);
}

void DirectCommand(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  std::string text;
  if (!request.Text(kCommandHeaderSize, &text)) return reply.Fail(kStatusBadArgument);
  ++state.command_line.counts.direct_commands;
  std::string output;
  // On failure, any output from lines that ran is discarded and only the status is returned.
  if (uint32_t status = RunText(state, text, &output)) return reply.Fail(status);
  reply.AppendBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(output.data()), output.size()));
}

// Rows M, columns N, flags, mode, the column identifiers in a block of
// 4 x ceil(N / 4) bytes (4 when N is 0), then M x N 32-bit values. The reply
// carries the rows of this batch and, at data offset 4, the rows received so
// far in all.
void MultiLine(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  BatchLines b;
  if (!request.U8(6, &b.rows) || !request.U8(7, &b.columns) || !request.U8(8, &b.flags) || !request.U8(9, &b.mode))
    return reply.Fail(kStatusBadArgument);
  // Five columns give an 8-byte identifier block, so values start at 18; with 3 rows the length
  // must be 18 + 60 = 78.
  const size_t id_block = b.columns == 0 ? 4 : 4 * ((b.columns + 3) / 4);
  const size_t values_at = 10 + id_block;
  const size_t count = size_t{b.rows} * b.columns;
  if (request.length() != values_at + 4 * count) return reply.Fail(kStatusBadArgument);
  // Only the first N bytes of the identifier block are identifiers; the rest pad it to a multiple
  // of 4.
  for (uint8_t i = 0; i < b.columns; ++i) b.column_ids.push_back(request.message()[10 + i]);
  b.values.resize(count);
  // The length check above guarantees every value is present, so the result is not tested.
  for (size_t i = 0; i < count; ++i) request.U32(values_at + 4 * i, &b.values[i]);
  CommandLine& line = state.command_line;
  // batch_rows accumulates over every batch, while last_batch keeps only the latest.
  line.batch_rows += b.rows;
  line.last_batch = std::move(b);
  reply.AppendU32(line.last_batch->rows);
  reply.AppendU32(static_cast<uint32_t>(line.batch_rows));
}

}  // namespace

void RegisterCommandLineCommands(CommandTable& table) {
  table.Register(commands::kCmdExecuteText, ExecuteText);
  table.Register(commands::kCmdExecuteRemainSpace, FreeSpace);
  table.Register(commands::kCmdExecuteReceive, ReadOutput);
  table.Register(commands::kCmdDirectCommand, DirectCommand);
  table.Register(commands::kCmdMultiLine, MultiLine);
}

}  // namespace korvan::sim
