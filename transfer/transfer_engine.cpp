#include "transfer/transfer_engine.h"

#include <algorithm>
#include <cstring>

#include "commands/envelope.h"
#include "connection/transaction.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::transfer {
namespace {

using commands::kMessageBufferSize;
using commands::kReplyHeaderSize;
using commands::PutRequestHeader;

bool Open(const ControllerConnection* c) { return c && c->IsOpen(); }

// A request and its reply in buffers of their own. The reply starts zeroed so
// that a short reply reads as zeros, never as an earlier message's bytes.
struct Message {
  uint8_t request[kMessageBufferSize] = {};
  uint8_t reply[kMessageBufferSize] = {};

  // The transaction's error, else the reply's status.
  int32_t Transact(ControllerConnection* c) {
    std::memset(reply, 0, sizeof reply);
    int32_t rc = connection::Transact(c, request, reply);
    if (rc != kOk) return rc;
    return static_cast<int32_t>(LoadLe32(reply + 6));
  }
  uint32_t ReplyLength() const { return std::min<uint32_t>(LoadLe16(reply), kMessageBufferSize); }
};

// Length of an optional name; 0 for none. False when it is too long.
bool NameLength(const char* name, uint32_t limit, uint32_t* length) {
  *length = 0;
  if (!name) return true;
  const void* end = std::memchr(name, 0, limit + 1);
  if (!end) return false;
  *length = static_cast<uint32_t>(static_cast<const char*>(end) - name);
  return true;
}

void PutName(uint8_t* at, const char* name, uint32_t length) {
  if (length) std::memcpy(at, name, length);
  at[length] = 0;
}

// Progress is 0 again at every end unless the transfer says otherwise.
class ProgressReset {
 public:
  explicit ProgressReset(ControllerConnection* c) : c_(c) {}
  ~ProgressReset() {
    if (!keep_) c_->progress.store(0.0f);
  }
  void Keep() { keep_ = true; }

 private:
  ControllerConnection* c_;
  bool keep_ = false;
};

struct BlockPlan {
  uint32_t block_size = 0;
  uint32_t window = 1;
};

// Block size from the link's limit and the controller's offer (a begin reply
// of 14 bytes or more carries one), in whole 32-byte units; the window only
// on Ethernet and only when the controller answered the transfer-state query
// at open.
BlockPlan PlanBlocks(const ControllerConnection* c, const Message& begin) {
  BlockPlan plan;
  uint32_t size = commands::PayloadLimit(c);
  const bool offered = begin.ReplyLength() >= 14;
  if (offered) size = std::min<uint32_t>(size, LoadLe16(begin.reply + 10));
  plan.block_size = size - size % kBlockAlignment;
  if (offered && c->link_type() == connection::kLinkEthernet && c->windowed_transfers.load()) {
    uint32_t window = LoadLe16(begin.reply + 12);
    plan.window = window == 0 ? 1 : std::min(window, kMaxWindow);
  }
  return plan;
}

uint16_t NextCounter(uint16_t counter) { return counter >= kHighestBlockNumber ? 1 : counter + 1; }

// Where a download stands: the next byte to send and the number of the last
// block sent.
struct Position {
  uint32_t offset = 0;
  uint16_t counter = 0;
  int resumes = 0;
};

// After an out-of-step answer to the block that started at `failed_at` and
// ended at `sent`: carries on from what the controller reports it holds, when
// that report belongs to this download and lies within what was sent.
int32_t Resume(ControllerConnection* c, uint16_t command, uint32_t length, uint32_t sent, Position* at) {
  uint8_t state[commands::kTransferStateSize];
  if (commands::QueryTransferState(c, state) != kOk) return kStatusOutOfStep;
  if (++at->resumes > kMaxResumes) return kStatusOutOfStep;
  const uint32_t held = LoadLe32(state + 10);
  const uint32_t total = LoadLe32(state + 14);
  const uint32_t state_command = LoadLe32(state + 18);
  const uint16_t last_block = LoadLe16(state + 26);
  if (last_block == kLastBlock || state_command != command || total != length) return kStatusOutOfStep;
  // A report beyond the bytes sent, or of every byte without the last block,
  // cannot be carried on from.
  if (held > sent || held >= length) return kStatusOutOfStep;
  at->offset = held;
  at->counter = last_block;
  return kOk;
}

// The block loop of a download whose begin message was accepted. progress(offset)
// publishes the progress before each block.
template <typename Progress>
int32_t SendBlocks(ControllerConnection* c, uint16_t command, const uint8_t* data, uint32_t length,
                   const BlockPlan& plan, Progress progress) {
  Message m;
  Position at;
  while (at.offset < length) {
    progress(at.offset);
    at.counter = NextCounter(at.counter);
    const uint32_t rest = length - at.offset;
    uint32_t n;
    uint16_t number;
    bool acknowledged;
    if (rest > plan.block_size) {
      n = plan.block_size;
      number = at.counter;
      acknowledged = at.counter % plan.window == 0 || at.counter == 1;
    } else {
      n = rest;
      number = kLastBlock;
      acknowledged = true;
    }
    PutRequestHeader(m.request, static_cast<uint16_t>(kBlockHeader + n), command);
    StoreLe16(m.request + 6, number);
    StoreLe16(m.request + 8, static_cast<uint16_t>(n));
    std::memcpy(m.request + kBlockHeader, data + at.offset, n);
    if (!acknowledged) {
      if (int32_t rc = connection::TransactNoReply(c, m.request); rc != kOk) return rc;
    } else {
      int32_t rc = m.Transact(c);
      if (rc == kStatusOutOfStep) {
        rc = Resume(c, command, length, at.offset + n, &at);
        if (rc != kOk) return rc;
        continue;
      }
      if (rc != kOk) return rc;
    }
    at.offset += n;
  }
  return kOk;
}

float Fraction(double part, double whole) { return whole > 0 ? static_cast<float>(part / whole) : 0.0f; }

}  // namespace

int32_t DownloadBlocks(ControllerConnection* c, uint16_t command, uint16_t mode, const uint8_t* data,
                       uint32_t length, const char* name) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!data || length == 0) return kErrBadArgument;
  uint32_t name_length = 0;
  if (!NameLength(name, kMaxNameChars, &name_length)) return kErrNameTooLong;
  ProgressReset reset(c);

  Message begin;
  PutRequestHeader(begin.request, static_cast<uint16_t>(kDownloadBeginHeader + name_length + 1), command);
  StoreLe16(begin.request + 6, 0);
  StoreLe16(begin.request + 8, mode);
  StoreLe32(begin.request + 10, length);
  PutName(begin.request + kDownloadBeginHeader, name, name_length);
  if (int32_t rc = begin.Transact(c); rc != kOk) return rc;

  const BlockPlan plan = PlanBlocks(c, begin);
  // An offer below one 32-byte unit would leave blocks of no bytes.
  if (plan.block_size == 0) return kErrUnknown;
  return SendBlocks(c, command, data, length, plan,
                    [&](uint32_t offset) { c->progress.store(Fraction(offset, length)); });
}

int32_t DownloadSection(ControllerConnection* c, uint16_t command, uint16_t mode, const uint8_t* data,
                        uint32_t length, int32_t section_index, const SectionDescriptor& section) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!data) return kErrBadArgument;
  if (section.name.size() >= kMaxNameChars) return kErrNameTooLong;
  const uint32_t name_length = static_cast<uint32_t>(section.name.size());
  ProgressReset reset(c);

  Message begin;
  PutRequestHeader(begin.request, static_cast<uint16_t>(kSectionBeginHeader + name_length + 1), command);
  StoreLe16(begin.request + 6, 0);
  StoreLe16(begin.request + 8, 0);
  StoreLe32(begin.request + 10, mode);
  StoreLe32(begin.request + 14, static_cast<uint32_t>(section_index));
  StoreLe32(begin.request + 18, section.word);
  StoreLe32(begin.request + 22, length);
  if (name_length) std::memcpy(begin.request + kSectionBeginHeader, section.name.data(), name_length);
  begin.request[kSectionBeginHeader + name_length] = 0;
  if (int32_t rc = begin.Transact(c); rc != kOk) return rc;

  const double done = static_cast<double>(c->transfer_done.load());
  const double total = static_cast<double>(c->transfer_total.load());
  if (length > 0) {
    const BlockPlan plan = PlanBlocks(c, begin);
    if (plan.block_size == 0) return kErrUnknown;
    int32_t rc = SendBlocks(c, command, data, length, plan,
                            [&](uint32_t offset) { c->progress.store(Fraction(done + offset, total)); });
    if (rc != kOk) return rc;
  }
  const uint64_t now_done = c->transfer_done.fetch_add(length) + length;
  c->progress.store(Fraction(static_cast<double>(now_done), total));
  reset.Keep();
  return kOk;
}

int32_t UploadBegin(ControllerConnection* c, uint16_t command, uint32_t* total, const char* name) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!total) return kErrBadArgument;
  uint32_t name_length = 0;
  if (!NameLength(name, kMaxNameChars, &name_length)) return kErrNameTooLong;
  Message m;
  PutRequestHeader(m.request, static_cast<uint16_t>(kUploadBeginHeader + name_length + 1), command);
  StoreLe16(m.request + 6, 0);
  PutName(m.request + kUploadBeginHeader, name, name_length);
  int32_t rc = m.Transact(c);
  if (rc == kOk) *total = LoadLe32(m.reply + 14);
  return rc;
}

int32_t UploadBlocks(ControllerConnection* c, uint16_t command, uint8_t* buffer, uint32_t capacity,
                     uint32_t* received_out) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!buffer || capacity == 0) return kErrBadArgument;
  ProgressReset reset(c);
  Message m;
  uint32_t received = 0;
  uint16_t counter = 0;
  while (received < capacity) {
    c->progress.store(Fraction(received, capacity));
    counter = NextCounter(counter);
    PutRequestHeader(m.request, 8, command);
    StoreLe16(m.request + 6, counter);
    if (int32_t rc = m.Transact(c); rc != kOk) return rc;
    // The data length must lie within the reply.
    const uint32_t reply_length = m.ReplyLength();
    const uint32_t n = LoadLe16(m.reply + 12);
    if (reply_length < kUploadReplyHeader || n > reply_length - kUploadReplyHeader) return kLinkMismatch;
    const uint16_t number = LoadLe16(m.reply + 10);
    if (n > capacity - received) {
      std::memcpy(buffer + received, m.reply + kUploadReplyHeader, capacity - received);
      if (received_out) *received_out = capacity;
      // Abandon the upload; what the controller answers changes nothing.
      PutRequestHeader(m.request, 8, command);
      StoreLe16(m.request + 6, kLastBlock);
      m.Transact(c);
      return kErrBufferTooSmall;
    }
    std::memcpy(buffer + received, m.reply + kUploadReplyHeader, n);
    received += n;
    if (number == kLastBlock) break;
  }
  if (received_out) *received_out = received;
  return kOk;
}

int32_t UploadToMemory(ControllerConnection* c, uint16_t command, uint8_t* buffer, uint32_t capacity,
                       const char* name, uint32_t* received) {
  uint32_t total = 0;
  if (int32_t rc = UploadBegin(c, command, &total, name); rc != kOk) return rc;
  return UploadBlocks(c, command, buffer, capacity, received);
}

int32_t QueryText(ControllerConnection* c, uint16_t command, uint16_t selector, char* text, uint32_t capacity,
                  uint32_t* value) {
  if (!Open(c)) return kErrInvalidHandle;
  if (!text) return kErrBadArgument;
  Message m;
  PutRequestHeader(m.request, 8, command);
  StoreLe16(m.request + 6, selector);
  if (int32_t rc = m.Transact(c); rc != kOk) return rc;
  const uint32_t reply_length = m.ReplyLength();
  const uint32_t n = reply_length > kUploadReplyHeader ? reply_length - kUploadReplyHeader : 0;
  if (n + 1 > capacity) return kErrBufferTooSmall;
  std::memcpy(text, m.reply + kUploadReplyHeader, n);
  text[n] = 0;
  if (value) *value = LoadLe32(m.reply + kReplyHeaderSize);
  return kOk;
}

}  // namespace korvan::transfer
