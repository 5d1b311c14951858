#include "commands/text_command.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "connection/transaction.h"
#include "frame/error_codes.h"
#include "frame/log.h"
#include "platform/byte_order.h"
#include "platform/tick.h"

namespace korvan::commands {
namespace {

// Data of one command-4 reply: the state byte and the output after it.
constexpr uint16_t kReadCapacity = kMessageBufferSize - kReplyHeaderSize;

// Holds the BASIC semaphore for a scope; its release carries out a close
// that fell due meanwhile.
class BasicHold {
 public:
  explicit BasicHold(ControllerConnection& c) : c_(c) { connection::TakeBasic(c_); }
  ~BasicHold() { connection::GiveBasic(c_); }
  BasicHold(const BasicHold&) = delete;
  BasicHold& operator=(const BasicHold&) = delete;

 private:
  ControllerConnection& c_;
};

// One command-4 read: the state byte and the output bytes.
int32_t ReadOnce(ControllerConnection& c, uint8_t* data, uint16_t* count) {
  int32_t rc = CmdGetBytes(c, kCmdExecuteReceive, data, kReadCapacity, count);
  // A reply without its state byte says nothing about the command line.
  if (rc == kOk && *count == 0) return kErrReplyTooLarge;
  return rc;
}

int32_t WaitIdle(ControllerConnection& c, uint32_t timeout_ms) {
  const uint32_t start = platform::Tick();
  uint8_t data[kReadCapacity];
  for (;;) {
    uint16_t n = 0;
    if (int32_t rc = ReadOnce(c, data, &n); rc != kOk) return rc;
    if (data[0] == kOutputIdle) return kOk;
    if (platform::TicksSince(start) >= timeout_ms) return kErrCommandLineTimeout;
  }
}

// Output until the controller has no more for now, appended to buffer at
// *position. A piece that does not fit is not copied: 20030, and what came
// before stays, followed by a zero when there is room.
int32_t ReadOutput(ControllerConnection& c, char* buffer, uint32_t capacity, uint32_t* position, bool* idle) {
  uint8_t data[kReadCapacity];
  for (;;) {
    uint16_t n = 0;
    if (int32_t rc = ReadOnce(c, data, &n); rc != kOk) return rc;
    const uint32_t text = n - 1u;
    if (text > capacity - *position) {
      if (*position < capacity) buffer[*position] = '\0';
      return kErrBufferTooSmall;
    }
    if (text) std::memcpy(buffer + *position, data + 1, text);
    *position += text;
    *idle = data[0] == kOutputIdle;
    if (data[0] != kOutputMore) return kOk;
  }
}

// A text goes out with its zero, which ends the line, unless it ends in a
// line feed already. An empty text is just the line end.
uint32_t SendLength(const char* text, size_t length) {
  return static_cast<uint32_t>(length + (length > 0 && text[length - 1] == '\n' ? 0 : 1));
}

// The sending loop: pieces no larger than the free space reported just
// before each. After each piece, read_after (if any) runs.
template <typename AfterPiece>
int32_t SendText(ControllerConnection& c, const char* text, uint32_t length, uint32_t start, uint32_t timeout_ms,
                 AfterPiece after_piece) {
  uint32_t sent = 0;
  while (sent < length) {
    uint32_t space = 0;
    if (int32_t rc = CmdGetU32(c, kCmdExecuteRemainSpace, &space); rc != kOk) return rc;
    if (space == 0) {
      if (platform::TicksSince(start) >= timeout_ms) return kErrCommandLineTimeout;
      continue;
    }
    const uint32_t piece = std::min(space, length - sent);
    // The text's own zero is the byte after its characters.
    if (int32_t rc = CmdBytes(c, kCmdExecuteText, reinterpret_cast<const uint8_t*>(text) + sent, piece); rc != kOk)
      return rc;
    sent += piece;
    if (int32_t rc = after_piece(); rc != kOk) return rc;
  }
  return kOk;
}

int32_t Query(ControllerConnection& c, const char* text, float* value) {
  char answer[kQueryAnswerSize];
  if (int32_t rc = DirectCommand(c, text, answer, kQueryAnswerSize - 1); rc != kOk) return rc;
  answer[kQueryAnswerSize - 1] = '\0';
  // As "%f" reads it, with a decimal point whatever the locale.
  const char* p = answer;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p == '+') ++p;
  float v = 0;
  auto [end, ec] = std::from_chars(p, answer + std::strlen(answer), v);
  // An answer that is not a number is a failure, not a value.
  if (ec != std::errc()) return kErrUnknown;
  *value = v;
  return kOk;
}

}  // namespace

int32_t Execute(ControllerConnection& c, const char* text, uint32_t timeout_ms, char* response, uint32_t capacity) {
  const uint32_t start = platform::Tick();
  const size_t text_length = std::strlen(text);
  const uint32_t length = SendLength(text, text_length);
  if (capacity > 0) response[0] = '\0';

  BasicHold hold(c);
  uint32_t position = 0;
  int32_t rc = WaitIdle(c, timeout_ms);
  if (rc != kOk) {
    frame::WriteLog("KVN_Execute:%s err:%d\n", text, rc);
    return rc;
  }
  bool idle = false;
  rc = SendText(c, text, length, start, timeout_ms,
                [&] { return ReadOutput(c, response, capacity, &position, &idle); });
  if (rc == kOk && !idle) {
    const uint32_t sent_at = platform::Tick();
    while (rc == kOk && !idle) {
      const uint32_t before = position;
      rc = ReadOutput(c, response, capacity, &position, &idle);
      if (rc == kOk && !idle && position == before && platform::TicksSince(sent_at) >= timeout_ms)
        rc = kErrCommandLineTimeout;
    }
  }
  if (rc != kOk) {
    // What came so far stays, readable as a text.
    if (position < capacity) response[position] = '\0';
    if (frame::LogIsOpen())
      frame::WriteLog("KVN_Execute:%s recv:%s err:%d\n", text, std::string(response, position).c_str(), rc);
    return rc;
  }
  if (position < capacity) response[position] = '\0';
  return kOk;
}

int32_t ExecuteNoAck(ControllerConnection& c, const char* text, uint32_t timeout_ms) {
  const uint32_t start = platform::Tick();
  const uint32_t length = SendLength(text, std::strlen(text));
  BasicHold hold(c);
  return SendText(c, text, length, start, timeout_ms, [] { return kOk; });
}

int32_t ExecuteWaitDown(ControllerConnection& c, uint32_t timeout_ms) {
  BasicHold hold(c);
  return WaitIdle(c, timeout_ms);
}

int32_t ExecuteGetReceive(ControllerConnection& c, char* buffer, uint32_t capacity, uint32_t* length, uint8_t* idle) {
  BasicHold hold(c);
  uint32_t position = 0;
  bool was_idle = false;
  int32_t rc = ReadOutput(c, buffer, capacity, &position, &was_idle);
  if (rc != kOk) return rc;
  if (position < capacity) buffer[position] = '\0';
  *length = position;
  if (idle) *idle = was_idle ? 1 : 0;
  return kOk;
}

uint32_t ExecuteGetRemainBuffSpace(ControllerConnection& c) {
  uint32_t space = 0;
  return CmdGetU32(c, kCmdExecuteRemainSpace, &space) == kOk ? space : 0;
}

int32_t DirectCommand(ControllerConnection& c, const char* text, char* response, uint32_t capacity) {
  // A capacity beyond 16 bits is larger than any answer, not a smaller one.
  const uint16_t capacity16 = static_cast<uint16_t>(std::min<uint32_t>(capacity, 0xFFFF));
  // The text and its zero; a longer text than a message carries is refused
  // by the helper (20002) from its count alone.
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(std::strlen(text), kMaxExchangeArgument) + 1);
  const int32_t rc = CmdExchange(c, kCmdDirectCommand, reinterpret_cast<const uint8_t*>(text), count,
                                 reinterpret_cast<uint8_t*>(response), capacity16, nullptr);
  if (rc != kOk) frame::WriteLog("KVN_DirectCommand:%s err:%d\n", text, rc);
  return rc;
}

int32_t GlobalVarGet(ControllerConnection& c, const char* name, float* value) {
  char text[kQueryTextSize];
  const int n = std::snprintf(text, sizeof text, "?%s\n", name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return kErrBadArgument;
  return Query(c, text, value);
}

int32_t GlobalArrayGet(ControllerConnection& c, const char* name, int32_t index, float* value) {
  char text[kQueryTextSize];
  const int n = std::snprintf(text, sizeof text, "?%s(%d)\n", name, index);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return kErrBadArgument;
  return Query(c, text, value);
}

bool PasswordFits(const char* password) { return password && strnlen(password, kPasswordLimit) < kPasswordLimit; }

int32_t Lock(ControllerConnection& c, const char* password) {
  const std::string text = std::string("Lock(") + password + ")";
  return ExecuteNoAck(c, text.c_str(), c.timeout());
}

int32_t UnLock(ControllerConnection& c, const char* password) {
  const std::string text = std::string("UnLock(") + password + ")";
  return ExecuteNoAck(c, text.c_str(), c.timeout());
}

int32_t MultiLineN(ControllerConnection& c, int32_t mode, int32_t flags, int32_t rows, int32_t columns,
                   const int32_t* column_ids, const void* values, int32_t* out) {
  // The message carries each count in one byte: larger ones would send other
  // values than the caller's.
  if (!values || rows < 0 || rows > 255 || columns < 0 || columns > 255 || (columns > 0 && !column_ids))
    return kErrBadArgument;
  const uint32_t count = static_cast<uint32_t>(rows) * static_cast<uint32_t>(columns);
  if (4 * count > PayloadLimit(c)) return kErrTooManyValues;
  RequestWriter request(kCmdMultiLine);
  request.U8(static_cast<uint8_t>(rows)).U8(static_cast<uint8_t>(columns));
  request.U8(static_cast<uint8_t>(flags)).U8(static_cast<uint8_t>(mode));
  // The identifiers fill whole 4-byte groups, one group when there are none.
  const int32_t id_block = columns == 0 ? 4 : 4 * ((columns + 3) / 4);
  for (int32_t i = 0; i < id_block; ++i) request.U8(i < columns ? static_cast<uint8_t>(column_ids[i]) : 0);
  const uint8_t* v = static_cast<const uint8_t*>(values);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value;
    std::memcpy(&value, v + 4 * i, 4);
    request.U32(value);
  }
  Reply reply;
  if (int32_t rc = Exchange(c, request, reply); rc != kOk) return rc;
  if (out) {
    uint32_t answer = 0;
    if (!reply.reader().U32(kReplyHeaderSize + 4, &answer)) return kErrReplyTooLarge;
    *out = static_cast<int32_t>(answer);
  }
  return kOk;
}

void SignalBasicP(ControllerConnection& c) { connection::TakeBasic(c); }

void SignalBasicV(ControllerConnection& c) { connection::GiveBasic(c); }

}  // namespace korvan::commands
