/*
 * Builds the block download and upload command handlers over state.blocks. A download handler
 * reads the block number at offset 6. Block 0 begins a transfer: the layout is parsed, the check
 * runs, and any earlier download is replaced. Other blocks are accepted only in sequence and are
 * stored until the last block fills the total exactly. Finish then hands the bytes to the
 * completion callback. Publish mirrors progress into state.transfer for command 148. The upload
 * handler serves the UploadSource bytes in largest_block slices.
 */
#include "sim/controller/block_transfers.h"

#include <algorithm>

#include "sim/controller/state.h"

namespace korvan::sim {
namespace {

// Block numbers wrap from 0xFFFE back to 1, never reaching 0 (the begin) or 0xFFFF (the last).
uint16_t NextBlock(uint16_t block) { return block >= 0xFFFE ? 1 : static_cast<uint16_t>(block + 1); }

// What command 148 reports.
void Publish(ControllerState& state) {
  const BlockDownload& d = state.blocks.download;
  state.transfer.bytes_held = static_cast<uint32_t>(d.data.size());
  state.transfer.total_length = d.total;
  state.transfer.command = d.command;
  state.transfer.ram_file = 0;
  state.transfer.last_block = d.complete ? kBlockLast : d.last_block;
}

void Finish(ControllerState& state, BlockDownload& d, const DownloadComplete& complete) {
  d.complete = true;
  ++state.blocks.counts.downloads_completed;
  d.final_status = complete ? complete(state, d) : kStatusOk;
  // The bytes are the completion's now; only the answer is kept.
  d.data.clear();
  d.data.shrink_to_fit();
  Publish(state);
  // Publish saw the freed data as 0 bytes; restoring total makes command 148 report the whole
  // download as held.
  state.transfer.bytes_held = d.total;
}

void BeginDownload(ControllerState& state, uint16_t command, const CommandRequest& request, CommandReply& reply,
                   BeginLayout layout, const DownloadCheck& check, const DownloadComplete& complete) {
  BlockTransfers& t = state.blocks;
  BlockDownload next;
  next.command = command;
  next.begin_sequence = request.sequence();
  if (layout == BeginLayout::kPlain) {
    uint16_t mode = 0;
    if (!request.U16(8, &mode) || !request.U32(10, &next.total) || !request.Text(14, &next.name))
      return reply.Fail(kStatusBadArgument);
    next.mode = mode;
    if (next.total == 0) return reply.Fail(kStatusBadArgument);
  } else {
    if (!request.U32(10, &next.mode) || !request.U32(14, &next.section_index) ||
        !request.U32(18, &next.section_word) || !request.U32(22, &next.total) || !request.Text(26, &next.name))
      return reply.Fail(kStatusBadArgument);
  }
  // The length limit is checked before the check callback, so the callback never sees an oversize
  // download.
  if (next.total > t.settings.max_length) return reply.Fail(kStatusBadArgument);
  if (check) {
    if (uint32_t status = check(state, next); status != kStatusOk) return reply.Fail(status);
  }
  // A new begin replaces any download in progress or finished, its bytes included.
  t.download = std::move(next);
  BlockDownload& d = t.download;
  d.active = true;
  d.data.reserve(d.total);
  ++t.counts.downloads_begun;
  Publish(state);
  // A plain begin with total 0 was refused above, so only a section begin reaches here. It
  // completes at once, and a failing completion fails the begin reply.
  if (d.total == 0) {
    Finish(state, d, complete);
    if (d.final_status != kStatusOk) return reply.Fail(d.final_status);
  }
  reply.AppendU16(t.settings.largest_block);
  reply.AppendU16(t.settings.window);
}

void DownloadBlock(ControllerState& state, uint16_t command, uint16_t block, const CommandRequest& request,
                   CommandReply& reply, const DownloadComplete& complete) {
  BlockTransfers& t = state.blocks;
  BlockDownload& d = t.download;
  uint16_t n = 0;
  // The length must equal the 10-byte header plus n exactly: n 100 needs a length of 110.
  if (!request.U16(8, &n) || request.length() != 10u + n) return reply.Fail(kStatusBadArgument);
  ++t.counts.blocks_received;
  const bool ours = d.active && d.command == command;
  // The resend of a block whose reply was lost.
  if (ours && d.last_block != 0 && block == (d.complete ? kBlockLast : d.last_block) && n == d.last_size) {
    ++t.counts.blocks_repeated;
    if (d.complete) reply.Fail(d.final_status);
    return;
  }
  // With total 3000, blocks 1 and 2 of 1024 bytes bring 2048, and 0xFFFF with 952 bytes completes
  // it. A numbered block that would reach the total exactly is refused, because the final bytes
  // must come as kBlockLast.
  const bool in_step = ours && !d.complete &&
                       (block == kBlockLast ? d.data.size() + n == d.total
                                            : block == NextBlock(d.last_block) && d.data.size() + n < d.total);
  if (!in_step) {
    ++t.counts.blocks_out_of_step;
    // The held data is left untouched, so command 148 still shows where the host can resume.
    return reply.Fail(kStatusOutOfStep);
  }
  auto data = request.message().subspan(10, n);
  d.data.insert(d.data.end(), data.begin(), data.end());
  d.last_block = block;
  d.last_size = n;
  if (block == kBlockLast) {
    Finish(state, d, complete);
    if (d.final_status != kStatusOk) reply.Fail(d.final_status);
    return;
  }
  Publish(state);
}

}  // namespace

CommandHandler MakeDownloadHandler(DownloadComplete complete, DownloadCheck check, BeginLayout layout) {
  return [complete = std::move(complete), check = std::move(check), layout](
             ControllerState& state, const CommandRequest& request, CommandReply& reply) {
    uint16_t block = 0;
    if (!request.U16(6, &block)) return reply.Fail(kStatusBadArgument);
    if (block == 0) return BeginDownload(state, request.command(), request, reply, layout, check, complete);
    DownloadBlock(state, request.command(), block, request, reply, complete);
  };
}

CommandHandler MakeUploadHandler(UploadSource source) {
  return [source = std::move(source)](ControllerState& state, const CommandRequest& request, CommandReply& reply) {
    BlockTransfers& t = state.blocks;
    BlockUpload& u = t.upload;
    uint16_t block = 0;
    if (!request.U16(6, &block)) return reply.Fail(kStatusBadArgument);
    if (block == 0) {
      std::string name;
      if (!request.Text(8, &name)) return reply.Fail(kStatusBadArgument);
      std::vector<uint8_t> bytes;
      // Without a source, every upload begin is refused with kStatusNoFile.
      if (uint32_t status = source ? source(state, name, &bytes) : kStatusNoFile; status != kStatusOk)
        return reply.Fail(status);
      // A new begin discards any upload in progress.
      u = BlockUpload{};
      u.active = true;
      u.command = request.command();
      u.source = std::move(bytes);
      ++t.counts.uploads_begun;
      reply.AppendU32(0);
      reply.AppendU32(static_cast<uint32_t>(u.source.size()));
      return;
    }
    if (!u.active || u.command != request.command()) return reply.Fail(kStatusOutOfStep);
    // kBlockLast ends the upload with an empty reply.
    if (block == kBlockLast) {  // abandoned by the host
      u = BlockUpload{};
      return;
    }
    uint32_t from;
    if (block == NextBlock(u.last_block)) {
      from = u.offset;
    } else if (block == u.last_block && u.last_block != 0) {
      // The same bytes are sent again from last_offset.
      from = u.last_offset;  // the resend of a request whose reply was lost
    } else {
      return reply.Fail(kStatusOutOfStep);
    }
    const uint32_t size = static_cast<uint32_t>(u.source.size());
    // With 2500 bytes and 1024-byte blocks: block 1 sends 0 to 1023, block 2 sends 1024 to 2047,
    // and block 3 sends 452 bytes and is tagged kBlockLast.
    const uint32_t n = std::min<uint32_t>(t.settings.largest_block, size - from);
    const bool last = from + n == size;
    u.last_block = block;
    u.last_offset = from;
    u.offset = from + n;
    ++t.counts.upload_blocks_sent;
    reply.AppendU16(last ? kBlockLast : block);
    reply.AppendU16(static_cast<uint16_t>(n));
    reply.AppendBytes(std::span<const uint8_t>(u.source).subspan(from, n));
  };
}

}  // namespace korvan::sim
