#include "transfer/transfer_engine.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "commands/command_numbers.h"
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

// Blocks per acknowledgement: the controller's offer (0 counts as 1, at most
// 100), only on Ethernet and only when the controller answered the
// transfer-state query at open.
uint32_t WindowFor(ControllerConnection& c, uint32_t offered) {
  if (c.link_type() != connection::kLinkEthernet || !c.State<commands::ControllerFacts>().windowed_transfers.load())
    return 1;
  return offered == 0 ? 1 : std::min(offered, kMaxWindow);
}

struct BlockPlan {
  uint32_t block_size = 0;
  uint32_t window = 1;
};

// Block size from the link's limit and the controller's offer (a begin reply
// of 14 bytes or more carries one), in whole 32-byte units.
BlockPlan PlanBlocks(ControllerConnection& c, const Reply& begin) {
  BlockPlan plan;
  uint32_t size = commands::PayloadLimit(c);
  const bool offered = begin.length() >= 14;
  if (offered) size = std::min<uint32_t>(size, begin.U16At(10));
  plan.block_size = size - size % kBlockAlignment;
  if (offered) plan.window = WindowFor(c, begin.U16At(12));
  return plan;
}

uint16_t NextCounter(uint16_t counter) { return counter >= kHighestBlockNumber ? 1 : static_cast<uint16_t>(counter + 1); }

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

// The block loop in its three forms: plain downloads (the last block numbered
// 0xFFFF), and the RAM-file parts (the RAM file identifier in every block,
// every block keeping its counter), cut at fixed sizes or at the caller's
// piece boundaries.
struct LoopForm {
  uint16_t command = 0;
  const uint8_t* data = nullptr;
  uint32_t start = 0;  // the bytes data[start, end) go out
  uint32_t end = 0;
  uint32_t block_size = 0;
  uint32_t window = 1;
  bool ram = false;
  uint16_t ram_file = 0;
  // Piece boundaries (count + 1 of them): blocks hold whole pieces.
  const uint32_t* pieces = nullptr;
  uint32_t piece_count = 0;
};

// Where a download stands: the next byte to send, the number of the last
// block sent, the blocks sent lately (ends counted from the start of the
// data that goes out), and the resumes since the controller last held more
// than ever before.
struct Position {
  uint32_t offset = 0;
  uint16_t counter = 0;
  int resumes = 0;
  SentBlocks sent;
  uint32_t furthest = 0;  // the furthest point the controller is known to hold
  // RAM parts: the last acknowledged reply's offer and value.
  uint16_t offered_block = 0;
  uint16_t offered_window = 0;
  uint32_t reply_value = 0;
};

// The index of the piece boundary at `offset`, or -1.
int64_t BoundaryAt(const LoopForm& f, uint32_t offset) {
  const uint32_t* end = f.pieces + f.piece_count + 1;
  const uint32_t* at = std::lower_bound(f.pieces, end, offset);
  return at != end && *at == offset ? at - f.pieces : -1;
}

// Bytes of the block that starts at `offset` (on a boundary for pieces);
// 20001 when a piece does not fit a block.
int32_t BlockBytes(const LoopForm& f, uint32_t offset, uint32_t* n) {
  if (!f.pieces) {
    *n = std::min(f.end - offset, f.block_size);
    return kOk;
  }
  int64_t k = BoundaryAt(f, offset);
  if (k < 0) return kErrUnknown;
  uint32_t last = offset;
  while (k < f.piece_count && f.pieces[k + 1] - offset <= f.block_size) last = f.pieces[++k];
  if (last == offset) return kErrUnknown;
  *n = last - offset;
  return kOk;
}

// After an out-of-step answer to the block that started at `failed_at` and
// ended at `sent`: carries on from what the controller reports it holds, when
// that report is of this download: its command and length (RAM parts: their
// file), and a block this download sent ending where the controller says it
// holds. A state that some other transfer left (even one of the same command
// and length) is never taken over. Resumes are counted since the controller
// last held more than ever before (an acknowledged block, or a report of more
// bytes held); the fourth in a row ends the download.
int32_t Resume(ControllerConnection& c, const LoopForm& f, uint32_t failed_at, uint32_t sent, Position* at) {
  commands::TransferStateReport state;
  if (commands::QueryTransferState(c, &state) != kOk) return kStatusOutOfStep;
  if (state.last_block == kLastBlock || state.command != f.command) return kStatusOutOfStep;
  if (f.ram ? state.ram_file != f.ram_file : state.total != f.end - f.start) return kStatusOutOfStep;
  // A report beyond the bytes sent, or of every byte without the last block,
  // cannot be carried on from.
  if (state.held > sent - f.start || (!f.ram && state.held >= f.end - f.start)) return kStatusOutOfStep;
  if (!at->sent.Contains(state.last_block, state.held)) return kStatusOutOfStep;
  const uint32_t offset = f.start + state.held;
  // Pieces stay whole: only a boundary at or before the failed block.
  if (f.pieces && (offset > failed_at || BoundaryAt(f, offset) < 0)) return kStatusOutOfStep;
  if (offset > at->furthest) {
    at->furthest = offset;
    at->resumes = 0;
  }
  if (++at->resumes > kMaxResumes) return kStatusOutOfStep;
  at->offset = offset;
  at->counter = state.last_block;
  return kOk;
}

// Sends blocks from at->offset until `stop_after` blocks went out or the end
// is reached. progress(offset) publishes the progress before each block.
// resumable: whether an out-of-step answer runs the resume procedure.
template <typename Progress>
int32_t SendBlocks(ControllerConnection& c, const LoopForm& f, Position* at, Progress progress, bool resumable = true,
                   uint32_t stop_after = UINT32_MAX) {
  Reply reply;
  for (uint32_t sent_blocks = 0; at->offset < f.end && sent_blocks < stop_after; ++sent_blocks) {
    progress(at->offset);
    uint32_t n = 0;
    if (int32_t rc = BlockBytes(f, at->offset, &n); rc != kOk) return rc;
    const uint16_t previous = at->counter;
    at->counter = NextCounter(at->counter);
    const bool last = at->offset + n == f.end;
    // Parts decide by the block before (the first one always waits).
    const bool acknowledged = f.ram ? last || previous % f.window == 0 || previous == 1
                                    : last || at->counter % f.window == 0 || at->counter == 1;
    const uint16_t number = last && !f.ram ? kLastBlock : at->counter;
    RequestWriter block(f.command);
    block.U16(number).U16(static_cast<uint16_t>(n));
    if (f.ram) block.U16(f.ram_file);
    block.Bytes({f.data + at->offset, n});
    at->sent.Add(number, at->offset + n - f.start);
    if (!acknowledged) {
      if (int32_t rc = commands::Post(c, block); rc != kOk) return rc;
    } else {
      int32_t rc = commands::Exchange(c, block, reply);
      if (rc == kStatusOutOfStep && resumable) {
        rc = Resume(c, f, at->offset, at->offset + n, at);
        if (rc != kOk) return rc;
        continue;
      }
      if (rc != kOk) return rc;
      if (f.ram) {
        at->offered_block = reply.U16At(10);
        at->offered_window = reply.U16At(12);
        at->reply_value = reply.U32At(14);
      }
      if (at->offset + n > at->furthest) {
        at->furthest = at->offset + n;
        at->resumes = 0;
      }
    }
    at->offset += n;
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
  const LoopForm form{.command = command, .data = data, .end = length, .block_size = plan.block_size,
                      .window = plan.window};
  Position at;
  at.sent.Add(0, 0);
  return SendBlocks(c, form, &at, [&](uint32_t offset) { state.progress.store(Fraction(offset, length)); });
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
    const LoopForm form{.command = command, .data = data, .end = length, .block_size = plan.block_size,
                        .window = plan.window};
    Position at;
    at.sent.Add(0, 0);
    int32_t rc =
        SendBlocks(c, form, &at, [&](uint32_t offset) { state.progress.store(Fraction(done + offset, total)); });
    if (rc != kOk) return rc;
  }
  const uint64_t now_done = state.image_done.fetch_add(length) + length;
  state.progress.store(Fraction(static_cast<double>(now_done), total));
  reset.Keep();
  return kOk;
}

int32_t DownloadRamPart(ControllerConnection& c, uint16_t ram_file, const uint8_t* data, uint32_t length,
                        const RamPieces* pieces, uint32_t* value) {
  LoopForm form{.command = commands::kCmd3FileRamDownPart, .data = data, .ram = true, .ram_file = ram_file};
  if (pieces) {
    if (!data || !pieces->boundaries || pieces->count == 0) return kErrBadArgument;
    const uint32_t* b = pieces->boundaries;
    for (uint32_t k = 0; k < pieces->count; ++k)
      if (b[k + 1] < b[k]) return kErrBadArgument;
    if (b[0] == b[pieces->count]) return kErrBadArgument;
    form.pieces = b;
    form.piece_count = pieces->count;
    form.start = b[0];
    form.end = b[pieces->count];
  } else {
    if (!data || length == 0) return kErrBadArgument;
    form.end = length;
  }
  const TransferHold hold = HoldTransfer(c);
  TransferState& state = c.State<TransferState>();
  ProgressReset reset(state);
  const uint32_t span = form.end - form.start;
  auto progress = [&](uint32_t offset) { state.progress.store(Fraction(offset - form.start, span)); };

  // The first block goes out at once within the link's limit; its answer
  // carries the controller's largest block and window.
  Position at;
  at.offset = form.start;
  form.block_size = commands::PayloadLimit(c);
  if (int32_t rc = SendBlocks(c, form, &at, progress, false, 1); rc != kOk) return rc;
  if (at.offset < form.end) {
    // Later blocks: the controller's largest block (not rounded), at most
    // 2016 bytes; a largest block of 0 would make no progress.
    form.block_size = std::min<uint32_t>(at.offered_block, kMaxRamPartBlock);
    if (form.block_size == 0) return kErrUnknown;
    form.window = WindowFor(c, at.offered_window);
    if (int32_t rc = SendBlocks(c, form, &at, progress); rc != kOk) return rc;
  }
  if (value) *value = at.reply_value;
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
  // Refused before the controller starts an upload it would never finish.
  if (!buffer || capacity == 0) return kErrBadArgument;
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
  return ReadTextReply(reply.message(), text, capacity, value);
}

int32_t ReadTextReply(std::span<const uint8_t> message, char* text, uint32_t capacity, uint32_t* value) {
  const commands::MessageReader reader(message);
  const std::span<const uint8_t> body = reader.From(kUploadReplyHeader);
  if (body.size() + 1 > capacity) return kErrBufferTooSmall;
  if (!body.empty()) std::memcpy(text, body.data(), body.size());
  text[body.size()] = 0;
  // A reply too short for the value reads it as 0.
  uint32_t number = 0;
  reader.U32(commands::kReplyHeaderSize, &number);
  if (value) *value = number;
  return kOk;
}

}  // namespace korvan::transfer
