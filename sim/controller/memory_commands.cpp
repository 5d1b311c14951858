/*
 * Decodes the four memory commands from fixed byte offsets, checks that each request has exactly
 * the expected length, and passes it to ControllerMemory, turning any failure into a reply status.
 * Register requests carry the code at offset 6, the width at 7, a 16-bit count at 8 and a 32-bit
 * start at 10, with any data starting at 14. Array commands first look for one of the controller's
 * own float arrays and fall back to the command line's variables when the name is none of them.
 */
#include "sim/controller/memory_commands.h"

#include "commands/command_numbers.h"
#include "sim/controller/state.h"
#include "sim/controller/statuses.h"

namespace korvan::sim {
namespace {

// No reply holds more 32-bit values than this; a larger count is refused
// before anything is allocated.
constexpr uint32_t kMaxValuesPerReply = (kFrameCapacity - kReplyHeaderSize) / 4;

struct AreaRequest {
  uint8_t code = 0;
  uint8_t width = 0;
  uint16_t count = 0;
  uint32_t start = 0;
  // Payload bytes for count values of width bits, rounded up; three 16-bit values take 6 bytes.
  size_t bytes() const { return (size_t{width} * count + 7) / 8; }
};

bool ReadAreaRequest(ControllerState& state, const CommandRequest& request, AreaRequest* r) {
  if (!request.U8(6, &r->code) || !request.U8(7, &r->width) || !request.U16(8, &r->count) ||
      !request.U32(10, &r->start))
    return false;
  // The request is recorded as soon as its fields parse, before the handler's length check, so a
  // request later refused is still recorded.
  state.last_area_request = AreaRequestRecord{request.command(), r->code, r->width, r->count, r->start};
  return true;
}

void RegisterRead(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  AreaRequest r;
  // A read request has no payload, so it must be exactly 14 bytes.
  if (!ReadAreaRequest(state, request, &r) || request.length() != 14) return reply.Fail(kStatusBadArgument);
  std::vector<uint8_t> packed;
  if (uint32_t status = state.memory.ReadArea(r.code, r.width, r.start, r.count, &packed)) return reply.Fail(status);
  reply.AppendBytes(packed);
}

void RegisterWrite(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  AreaRequest r;
  // The payload must match exactly: writing three 16-bit registers needs a 20-byte request.
  if (!ReadAreaRequest(state, request, &r) || request.length() != 14 + r.bytes()) return reply.Fail(kStatusBadArgument);
  if (uint32_t status = state.memory.WriteArea(r.code, r.width, r.start, r.count, request.message().subspan(14)))
    reply.Fail(status);
}

// A user array (or a variable, as an array of one).
Symbol* UserArray(ControllerState& state, const std::string& name) { return state.variables.Find(name); }

void ArrayRead(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  uint32_t first = 0, count = 0;
  std::string name;
  // The name follows the count and is followed by one more byte, so the total length is 15 plus
  // the name's length.
  if (!request.U32(6, &first) || !request.U32(10, &count) || !request.Text(14, &name) ||
      request.length() != 15 + name.size())
    return reply.Fail(kStatusBadArgument);
  // A count over the limit gets the over-range status here but the bad-argument status in
  // ArrayWrite.
  if (count > kMaxValuesPerReply) return reply.Fail(kStatusParamOverRange);
  std::vector<float> values;
  uint32_t status = 0;
  if (!state.memory.ReadSystemArray(Variables::Normal(name), first, count, &values, &status)) {
    Symbol* s = UserArray(state, name);
    if (!s) return reply.Fail(kStatusUnknownLabel);
    // The sum is taken in 64 bits so that a large first index cannot wrap past the check.
    if (uint64_t{first} + count > s->values.size()) return reply.Fail(kStatusIndexOverMax);
    for (uint32_t i = 0; i < count; ++i) values.push_back(static_cast<float>(s->values[first + i]));
  }
  // Non-zero only when a system array was found but the range was refused.
  if (status) return reply.Fail(status);
  for (float v : values) reply.AppendF32(v);
}

void ArrayWrite(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  uint32_t first = 0, count = 0;
  if (!request.U32(6, &first) || !request.U32(10, &count) || count > kMaxValuesPerReply)
    return reply.Fail(kStatusBadArgument);
  std::string name;
  // The values sit between the header and the name, so the name's offset depends on count; the
  // limit checked above keeps this product small.
  const size_t name_at = 14 + size_t{count} * 4;
  if (!request.Text(name_at, &name) || request.length() != name_at + name.size() + 1)
    return reply.Fail(kStatusBadArgument);
  std::vector<float> values(count);
  // The results are not checked because the exact-length test above already proved that every
  // value lies inside the message.
  for (uint32_t i = 0; i < count; ++i) request.F32(14 + 4 * size_t{i}, &values[i]);
  uint32_t status = 0;
  if (!state.memory.WriteSystemArray(Variables::Normal(name), first, values, &status)) {
    Symbol* s = UserArray(state, name);
    if (!s) return reply.Fail(kStatusUnknownLabel);
    if (uint64_t{first} + count > s->values.size()) return reply.Fail(kStatusIndexOverMax);
    // Each received float is assigned to the variable's matching element.
    for (uint32_t i = 0; i < count; ++i) s->values[first + i] = values[i];
  }
  if (status) reply.Fail(status);
}

}  // namespace

void RegisterMemoryCommands(CommandTable& table) {
  table.Register(commands::kCmdRegisterRead, RegisterRead);
  table.Register(commands::kCmdRegisterWrite, RegisterWrite);
  table.Register(commands::kCmdArrayRead, ArrayRead);
  table.Register(commands::kCmdArrayWrite, ArrayWrite);
}

}  // namespace korvan::sim
