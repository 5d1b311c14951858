#include "transfer/transfer_engine.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "commands/controller_facts.h"
#include "commands/envelope.h"
#include "frame/error_codes.h"
#include "transfer/transfer_state.h"

namespace korvan::transfer {
namespace {

using commands::Reply;
using commands::RequestWriter;

// Length of an optional name; 0 for none. False when it is too long.
bool NameLength(const char* name, uint32_t limit, uint32_t* length) {
  *length = 0;
  if (!name) return true;
  const void* end = std::memchr(name, 0, limit + 1);
  if (!end) return false;
  *length = static_cast<uint32_t>(static_cast<const char*>(end) - name);
  return true;
}

std::string_view NameOf(const char* name, uint32_t length) { return name ? std::string_view(name, length) : ""; }

// Progress is 0 again at every end unless the transfer says otherwise.
class ProgressReset {
 public:
  explicit ProgressReset(TransferState& state) : state_(state) {}
  ~ProgressReset() {
    if (!keep_) state_.progress.store(0.0f);
  }
  void Keep() { keep_ = true; }

 private:
  TransferState& state_;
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
BlockPlan PlanBlocks(ControllerConnection& c, const Reply& begin) {
  BlockPlan plan;
  uint32_t size = commands::PayloadLimit(c);
  const bool offered = begin.length() >= 14;
  if (offered) size = std::min<uint32_t>(size, begin.U16At(10));
  plan.block_size = size - size % kBlockAlignment;
  if (offered && c.link_type() == connection::kLinkEthernet &&
      c.State<commands::ControllerFacts>().windowed_transfers.load()) {
    uint32_t window = begin.U16At(12);
    plan.window = window == 0 ? 1 : std::min(window, kMaxWindow);
  }
  return plan;
}

uint16_t NextCounter(uint16_t counter) { return counter >= kHighestBlockNumber ? 1 : counter + 1; }

// The blocks this download sent lately (number and where each ended), the
// begin message counting as block 0 ending at 0. A controller out of step
// can hold no block older than the last acknowledged one, which lies at most
// one window back.
class SentBlocks {
 public:
  void Add(uint16_t number, uint32_t end) {
    blocks_[next_ % blocks_.size()] = {number, end};
    ++next_;
  }
  bool Contains(uint16_t number, uint32_t end) const {
    const size_t n = std::min(next_, blocks_.size());
    for (size_t i = 0; i < n; ++i) {
      if (blocks_[i].number == number && blocks_[i].end == end) return true;
    }
    return false;
  }

 private:
  struct Block {
    uint16_t number = 0;
    uint32_t end = 0;
  };
  std::array<Block, kMaxWindow + 2> blocks_{};
  size_t next_ = 0;
};

// Where a download stands: the next byte to send and the number of the last
// block sent.
struct Position {
  uint32_t offset = 0;
  uint16_t counter = 0;
  int resumes = 0;
  SentBlocks sent;
};

// After an out-of-step answer to a block whose end lay at `sent`: carries on
// from what the controller reports it holds, when that report is of this
// download: its command and length, and a block this download sent ending
// where the controller says it holds. A state that some other transfer left
// (even one of the same command and length) is never taken over.
int32_t Resume(ControllerConnection& c, uint16_t command, uint32_t length, uint32_t sent, Position* at) {
  commands::TransferStateReport state;
  if (commands::QueryTransferState(c, &state) != kOk) return kStatusOutOfStep;
  if (++at->resumes > kMaxResumes) return kStatusOutOfStep;
  if (state.last_block == kLastBlock || state.command != command || state.total != length) return kStatusOutOfStep;
  // A report beyond the bytes sent, or of every byte without the last block,
  // cannot be carried on from.
  if (state.held > sent || state.held >= length) return kStatusOutOfStep;
  if (!at->sent.Contains(state.last_block, state.held)) return kStatusOutOfStep;
  at->offset = state.held;
  at->counter = state.last_block;
  return kOk;
}

// The block loop of a download whose begin message was accepted.
// progress(offset) publishes the progress before each block.
template <typename Progress>
int32_t SendBlocks(ControllerConnection& c, uint16_t command, const uint8_t* data, uint32_t length,
                   const BlockPlan& plan, Progress progress) {
  Reply reply;
  Position at;
  at.sent.Add(0, 0);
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
    RequestWriter block(command);
    block.U16(number).U16(static_cast<uint16_t>(n)).Bytes({data + at.offset, n});
    at.sent.Add(number, at.offset + n);
    if (!acknowledged) {
      if (int32_t rc = commands::Post(c, block); rc != kOk) return rc;
    } else {
      int32_t rc = commands::Exchange(c, block, reply);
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

TransferHold HoldTransfer(ControllerConnection& c) { return TransferHold(c.State<TransferState>().transfer); }

int32_t DownloadBlocks(ControllerConnection& c, uint16_t command, uint16_t mode, const uint8_t* data, uint32_t length,
                       const char* name) {
  if (!data || length == 0) return kErrBadArgument;
  uint32_t name_length = 0;
  if (!NameLength(name, kMaxNameChars, &name_length)) return kErrNameTooLong;
  const TransferHold hold = HoldTransfer(c);
  TransferState& state = c.State<TransferState>();
  ProgressReset reset(state);

  RequestWriter begin(command);
  begin.U16(0).U16(mode).U32(length).Text(NameOf(name, name_length));
  Reply reply;
  if (int32_t rc = commands::Exchange(c, begin, reply); rc != kOk) return rc;

  const BlockPlan plan = PlanBlocks(c, reply);
  // An offer below one 32-byte unit would leave blocks of no bytes.
  if (plan.block_size == 0) return kErrUnknown;
  return SendBlocks(c, command, data, length, plan,
                    [&](uint32_t offset) { state.progress.store(Fraction(offset, length)); });
}

int32_t DownloadSection(ControllerConnection& c, uint16_t command, uint16_t mode, const uint8_t* data, uint32_t length,
                        int32_t section_index, const SectionDescriptor& section) {
  if (!data) return kErrBadArgument;
  if (section.name.size() >= kMaxNameChars) return kErrNameTooLong;
  const TransferHold hold = HoldTransfer(c);
  TransferState& state = c.State<TransferState>();
  ProgressReset reset(state);

  RequestWriter begin(command);
  begin.U16(0).U16(0).U32(mode).U32(static_cast<uint32_t>(section_index)).U32(section.word).U32(length);
  begin.Text(section.name);
  Reply reply;
  if (int32_t rc = commands::Exchange(c, begin, reply); rc != kOk) return rc;

  const double done = static_cast<double>(state.image_done.load());
  const double total = static_cast<double>(state.image_total.load());
  if (length > 0) {
    const BlockPlan plan = PlanBlocks(c, reply);
    if (plan.block_size == 0) return kErrUnknown;
    int32_t rc = SendBlocks(c, command, data, length, plan,
                            [&](uint32_t offset) { state.progress.store(Fraction(done + offset, total)); });
    if (rc != kOk) return rc;
  }
  const uint64_t now_done = state.image_done.fetch_add(length) + length;
  state.progress.store(Fraction(static_cast<double>(now_done), total));
  reset.Keep();
  return kOk;
}

int32_t UploadBegin(ControllerConnection& c, uint16_t command, uint32_t* total, const char* name) {
  if (!total) return kErrBadArgument;
  uint32_t name_length = 0;
  if (!NameLength(name, kMaxNameChars, &name_length)) return kErrNameTooLong;
  const TransferHold hold = HoldTransfer(c);
  RequestWriter begin(command);
  begin.U16(0).Text(NameOf(name, name_length));
  Reply reply;
  int32_t rc = commands::Exchange(c, begin, reply);
  if (rc == kOk) *total = reply.U32At(14);
  return rc;
}

int32_t UploadBlocks(ControllerConnection& c, uint16_t command, uint8_t* buffer, uint32_t capacity,
                     uint32_t* received_out) {
  if (!buffer || capacity == 0) return kErrBadArgument;
  const TransferHold hold = HoldTransfer(c);
  TransferState& state = c.State<TransferState>();
  ProgressReset reset(state);
  Reply reply;
  uint32_t received = 0;
  uint16_t counter = 0;
  while (received < capacity) {
    state.progress.store(Fraction(received, capacity));
    counter = NextCounter(counter);
    if (int32_t rc = commands::Exchange(c, RequestWriter(command).U16(counter), reply); rc != kOk) return rc;
    // The block number, the data length and the data, all within the reply.
    uint16_t number = 0;
    uint16_t n = 0;
    const commands::MessageReader r = reply.reader();
    const std::span<const uint8_t> block = r.From(kUploadReplyHeader);
    if (!r.U16(10, &number) || !r.U16(12, &n) || r.size() < kUploadReplyHeader || n > block.size())
      return kLinkMismatch;
    if (n > capacity - received) {
      std::memcpy(buffer + received, block.data(), capacity - received);
      if (received_out) *received_out = capacity;
      // Abandon the upload; what the controller answers changes nothing.
      commands::Exchange(c, RequestWriter(command).U16(kLastBlock), reply);
      return kErrBufferTooSmall;
    }
    if (n) std::memcpy(buffer + received, block.data(), n);
    received += n;
    if (number == kLastBlock) break;
  }
  if (received_out) *received_out = received;
  return kOk;
}

int32_t UploadToMemory(ControllerConnection& c, uint16_t command, uint8_t* buffer, uint32_t capacity, const char* name,
                       uint32_t* received) {
  const TransferHold hold = HoldTransfer(c);
  uint32_t total = 0;
  if (int32_t rc = UploadBegin(c, command, &total, name); rc != kOk) return rc;
  return UploadBlocks(c, command, buffer, capacity, received);
}

int32_t QueryText(ControllerConnection& c, uint16_t command, uint16_t selector, char* text, uint32_t capacity,
                  uint32_t* value) {
  if (!text) return kErrBadArgument;
  Reply reply;
  if (int32_t rc = commands::Exchange(c, RequestWriter(command).U16(selector), reply); rc != kOk) return rc;
  const std::span<const uint8_t> body = reply.reader().From(kUploadReplyHeader);
  if (body.size() + 1 > capacity) return kErrBufferTooSmall;
  if (!body.empty()) std::memcpy(text, body.data(), body.size());
  text[body.size()] = 0;
  if (value) *value = reply.U32At(commands::kReplyHeaderSize);
  return kOk;
}

}  // namespace korvan::transfer
