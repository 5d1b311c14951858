/*
 * Parses a channel's cycle text into typed items and turns each channel into a packed
 * little-endian data copy read from the memory model. CycleUploadSet parses the text with
 * ParseCycleItems, sizes it with TotalBytes, and stores or replaces the channel in
 * state.cycle_upload. It then replies with the layout, which the configured LayoutLie may alter.
 * CycleUploadOnce and the cyclic pushes both build their data with MakeCycleCopy, which reads
 * every value again at that moment and packs it with Put at the offsets TotalBytes assumed.
 */
#include "sim/controller/cyclic_upload.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "commands/command_numbers.h"
#include "platform/byte_order.h"
#include "platform/tick.h"
#include "sim/controller/interpreter.h"
#include "sim/controller/state.h"
#include "sim/controller/statuses.h"
#include "sim/engine/protocol.h"

namespace korvan::sim {
namespace {

constexpr uint8_t kFloat = 0x80;
constexpr uint8_t kUnsigned = 0x40;
// The largest data copy that fits a push message on either framing.
constexpr size_t kLargestCopy = kFrameCapacity - 8 - kPushHeaderSize - 1;

struct Representation {
  const char* word;
  uint8_t type;
  uint8_t width;
};

// Words of a third argument, compared after upper-casing, so "u16" matches "U16"; type carries the
// float and unsigned flag bits.
constexpr Representation kRepresentations[] = {
    {"BIT", 0, 1},           {"I8", 0, 8},     {"U8", kUnsigned, 8},   {"I16", 0, 16},
    {"U16", kUnsigned, 16},  {"I32", 0, 32},   {"U32", kUnsigned, 32}, {"I64", 0, 64},
    {"U64", kUnsigned, 64},  {"F32", kFloat, 32}, {"F64", kFloat, 64},
};

// What each name the command line knows goes up as; other readable names
// (variables, arrays) as 32-bit floats.
struct NaturalType {
  const char* name;
  uint8_t type;
  uint8_t width;
};

// Looked up by exact upper-case name; a name not listed keeps the default of a 32-bit float set in
// ParseCycleItems.
constexpr NaturalType kNaturalTypes[] = {
    {"TABLE", kFloat, 64},   {"DT", kFloat, 64},      {"RTSV", kFloat, 64},   {"VR_INT", 0, 32},
    {"C", 0, 32},            {"T", 0, 32},            {"MODBUS_LONG", 0, 32}, {"D", kUnsigned, 16},
    {"MODBUS_REG", kUnsigned, 16}, {"V", kUnsigned, 16}, {"Z", kUnsigned, 16}, {"M", 0, 1},
    {"S", 0, 1},             {"X", 0, 1},             {"Y", 0, 1},            {"IN", 0, 1},
    {"OP", 0, 1},            {"MODBUS_BIT", 0, 1},    {"LOCKED", 0, 1},       {"IFAUTOUP_PORT", 0, 1},
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// Newline is not a blank, so a line end only passes between items after a "_" continuation.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A whole number, as the controller reads it: "12", "12.5" (12), "-0".
bool Whole(const std::string& text, int64_t* out) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  *out = static_cast<int64_t>(std::clamp(v, -1e15, 1e15));
  return true;
}

// The value's bits, little-endian, at bit offset `bit` of data.
void Put(std::vector<uint8_t>& data, size_t bit, const CycleUploadItem& item, double v) {
  // Float and multi-byte items always start on a byte boundary, so only bit items use bit % 8.
  uint8_t* p = data.data() + bit / 8;
  if (item.type & kFloat) {
    if (item.width == 64)
      StoreLeF64(p, v);
    else
      StoreLeF32(p, static_cast<float>(v));
    return;
  }
  if (item.width == 1) {
    // Bits are ORed into a zeroed buffer, so a zero value needs no write.
    if (v != 0.0) *p = static_cast<uint8_t>(*p | (1u << (bit % 8)));
    return;
  }
  // Integers wrap into their width, as a cast on the controller would.
  uint64_t bits = 0;
  if (std::isfinite(v)) {
    // The clamp keeps the cast defined; negatives go through int64 to get two's complement.
    // Example: -1 as I16 stores FF FF, and 300 as U8 keeps only the low byte, 0x2C (44).
    const double t = std::trunc(std::clamp(v, -9223372036854775808.0, 18446744073709549568.0));
    bits = t < 0 ? static_cast<uint64_t>(static_cast<int64_t>(t)) : static_cast<uint64_t>(t);
  }
  for (uint32_t i = 0; i < item.width / 8u; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

uint32_t TotalBytes(const std::vector<CycleUploadItem>& items) {
  uint64_t total = 0;
  // Each item is rounded up to whole bytes on its own: ten BIT values take (10 + 7) / 8 = 2 bytes,
  // and the next item starts on a fresh byte.
  for (const CycleUploadItem& item : items) total += (uint64_t{item.count} * item.width + 7) / 8;
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

// Channel, enable flag, cycle (ms) and cycle text; channel 0xFF with
// enable 0 stops every channel.
void CycleUploadSet(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  // Request layout: channel at offset 6, enable at 7, cycle as a float at 8, and text from 12.
  CycleUploadRequest r;
  uint8_t enable = 0;
  if (!request.U8(6, &r.channel) || !request.U8(7, &enable) || !request.F32(8, &r.value) ||
      !request.Text(12, &r.text))
    return reply.Fail(kStatusBadArgument);
  r.enable = enable != 0;
  state.cycle_requests.push_back(r);
  while (state.cycle_requests.size() > ControllerState::kCycleHistory) state.cycle_requests.pop_front();

  CycleUpload& upload = state.cycle_upload;
  auto& channels = upload.channels;
  auto same = [&](const CycleUploadChannel& c) { return c.number == r.channel; };
  // Disabling replies with nothing, and disabling a channel that does not exist still succeeds.
  if (!r.enable) {
    if (r.channel == 0xFF)
      channels.clear();
    else
      channels.erase(std::remove_if(channels.begin(), channels.end(), same), channels.end());
    return;
  }
  CycleUploadChannel channel;
  channel.number = r.channel;
  // A parse failure leaves any existing channel with this number untouched.
  if (uint32_t st = ParseCycleItems(state, r.text, &channel.items)) return reply.Fail(st);
  channel.total_bytes = TotalBytes(channel.items);
  if (channel.total_bytes > kLargestCopy) return reply.Fail(kStatusOverBuffer);
  // Below 1 ms or not finite means on demand only; otherwise truncated and capped at one hour, so
  // 2.7 gives 2 ms.
  channel.period_ms = std::isfinite(r.value) && r.value >= 1.0f
                          ? static_cast<uint32_t>(std::min(r.value, 3600000.0f))
                          : 0;
  channel.next_due = platform::Tick() + channel.period_ms;
  // Pushes go to the host that sent this request, not to whoever enabled the channel earlier.
  channel.peer = state.current_peer;
  auto it = std::find_if(channels.begin(), channels.end(), same);
  if (it == channels.end()) {
    // Replacing an existing number never hits the limit; only a fifth new number is refused.
    if (channels.size() >= CycleUpload::kChannels) return reply.Fail(kStatusOverBuffer);
    channels.push_back(channel);
  } else {
    *it = channel;
  }

  reply.AppendU16(static_cast<uint16_t>(channel.items.size()));
  // With LayoutLie::kTotal the reported total is one more than MakeCycleCopy produces.
  reply.AppendU16(static_cast<uint16_t>(channel.total_bytes + (upload.lie == LayoutLie::kTotal ? 1 : 0)));
  for (const CycleUploadItem& item : channel.items) {
    // Only the low 16 bits of start fit the reply; start 70000 reports 4464.
    reply.AppendU16(static_cast<uint16_t>(item.start));
    reply.AppendU16(upload.lie == LayoutLie::kCounts ? 0xFFFF : static_cast<uint16_t>(item.count));
    reply.AppendU8(item.type);
    reply.AppendU8(item.width);
  }
}

// One copy of the channel now: its number, then the copy.
void CycleUploadOnce(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  uint8_t number = 0;
  if (!request.U8(6, &number)) return reply.Fail(kStatusBadArgument);
  for (const CycleUploadChannel& channel : state.cycle_upload.channels) {
    if (channel.number != number) continue;
    reply.AppendU8(number);
    reply.AppendBytes(MakeCycleCopy(state, channel));
    return;
  }
  // An unknown channel number is refused with kStatusParamOverRange.
  reply.Fail(kStatusParamOverRange);
}

}  // namespace

uint32_t ParseCycleItems(ControllerState& state, const std::string& text, std::vector<CycleUploadItem>* items) {
  items->clear();
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    // Blanks; "_" and a blank or line end continue the text on the next line.
    bool continued = false;
    while (i < n) {
      if (Blank(text[i]) || (text[i] == '\n' && continued)) {
        ++i;
      } else if (text[i] == '_' && i + 1 < n && (Blank(text[i + 1]) || text[i + 1] == '\n')) {
        i += 2;
        continued = true;
      } else {
        break;
      }
    }
    // Reaching the end between items ends parsing successfully, so empty text gives zero items.
    if (i >= n) return 0;
    if (!NameStart(text[i])) return kStatusSyntax;
    const size_t begin = i;
    while (i < n && NameChar(text[i])) ++i;
    // Checked before the item is added, so the 33rd name fails.
    if (items->size() == CycleUpload::kMaxItems) return kStatusParamTooMany;
    CycleUploadItem item;
    item.name = Upper(text.substr(begin, i - begin));
    item.type = kFloat;
    item.width = 32;
    for (const NaturalType& t : kNaturalTypes)
      if (item.name == t.name) {
        item.type = t.type;
        item.width = t.width;
      }
    while (i < n && Blank(text[i])) ++i;
    if (i < n && text[i] == '(') {
      // The first ")" after "(" closes the list; commas beyond it belong to later items.
      const size_t close = text.find(')', i);
      if (close == std::string::npos) return kStatusRightBracket;
      std::vector<std::string> args;
      size_t from = i + 1;
      for (;;) {
        const size_t comma = text.find(',', from);
        if (comma == std::string::npos || comma > close) {
          args.push_back(Trim(text.substr(from, close - from)));
          break;
        }
        args.push_back(Trim(text.substr(from, comma - from)));
        from = comma + 1;
      }
      if (args.size() > 3) return kStatusParamTooMany;
      int64_t start = 0, count = 1;
      // args[0] always exists, so "()" fails here as a syntax error because Whole rejects the
      // empty text.
      if (!Whole(args[0], &start) || (args.size() > 1 && !Whole(args[1], &count))) return kStatusSyntax;
      // Count is limited to 65535 so it fits the 16-bit count in the layout reply.
      if (start < 0 || start > UINT32_MAX || count < 1 || count > 0xFFFF) return kStatusParamOverRange;
      item.start = static_cast<uint32_t>(start);
      item.count = static_cast<uint32_t>(count);
      if (args.size() == 3) {
        const std::string word = Upper(args[2]);
        const Representation* found = nullptr;
        for (const Representation& r : kRepresentations)
          if (word == r.word) found = &r;
        if (!found) return kStatusSyntax;
        item.type = found->type;
        item.width = found->width;
      }
      i = close + 1;
      while (i < n && Blank(text[i])) ++i;
    }
    // Every value must be there to read.
    double v = 0;
    // Reading the first and last index refuses names that cannot be read and ranges that run past
    // an area before the channel is accepted.
    if (uint32_t st = ReadBasicValue(state, item.name, item.start, &v)) return st;
    if (item.count > 1)
      if (uint32_t st = ReadBasicValue(state, item.name, item.start + item.count - 1, &v)) return st;
    items->push_back(std::move(item));
    // An optional comma; a second comma in a row reaches NameStart and fails.
    if (i < n && text[i] == ',') ++i;
  }
}

std::vector<uint8_t> MakeCycleCopy(ControllerState& state, const CycleUploadChannel& channel) {
  // Starts zeroed so that Put's bit ORs and unwritten bytes read as 0.
  std::vector<uint8_t> data(channel.total_bytes, 0);
  size_t at = 0;  // bytes
  for (const CycleUploadItem& item : channel.items) {
    for (uint32_t k = 0; k < item.count; ++k) {
      double v = 0;
      ReadBasicValue(state, item.name, item.start + k, &v);
      // Example: U8 x 3 followed by BIT x 10: the bits start at byte 3 (bit 24) and the copy is 5
      // bytes.
      Put(data, at * 8 + size_t{k} * item.width, item, v);
    }
    at += (size_t{item.count} * item.width + 7) / 8;
  }
  // Counts every copy, whether pushed or on demand.
  ++state.cycle_upload.copies;
  return data;
}

void RegisterCyclicUploadCommands(CommandTable& table) {
  table.Register(commands::kCmdCycleUpSet, CycleUploadSet);
  table.Register(commands::kCmdCycleUpForceOnce, CycleUploadOnce);
}

}  // namespace korvan::sim
