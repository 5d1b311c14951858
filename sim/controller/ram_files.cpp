// RAM files: downloaded in one transfer (136, named "NAME", 0x13, type) or
// as a begin, parts and an end (138), kept in a RAM area of fixed size, and
// run (137).
//
// Command 138 by block number: 0 begins a file (identifier, type, name), 1 to
// 0xFFFE carry a part's blocks (identifier, data), 0xFFFF ends the file. Each
// part numbers its blocks from 1 again, so block 1 starts a part unless it
// follows block 0xFFFE (the counter's wrap). A block repeated with the
// sequence number of the last one stored is a resend and is answered again
// without being stored; any other block out of step is answered 213, and
// command 148 then reports the part's bytes so the host can resume it.
#include "commands/command_numbers.h"
#include "sim/controller/block_transfers.h"
#include "sim/controller/state.h"
#include "sim/controller/storage_commands.h"

namespace korvan::sim {
namespace {

// A part block's header is 12 bytes (block number at offset 6, data length at 8, file identifier
// at 10), and Part requires the message to be exactly this plus the data length, so a block
// carrying 100 bytes must be 112 long.
constexpr uint16_t kRamBlockHeader = 12;
// Part reports the smaller of this and the configured largest block, so a setting of 4096 is
// answered as 2016 during a part download, while Begin reports the setting unchanged.
constexpr uint16_t kLargestPartBlock = 2016;
// Joins a RAM file's name and its type into the name it is stored under: the name, this byte, then
// the type in decimal.
constexpr char kTypeSeparator = 0x13;

// Counts every stored RAM file plus, while a part download is active, every byte received for it
// so far, so a file still arriving already uses up capacity.
uint64_t UsedSpace(const Storage& s) {
  return s.ram_files.TotalBytes() + (s.ram_download.active ? s.ram_download.data.size() : 0);
}

// Clamped at zero: when the used bytes reach or pass ram_capacity, the answer is 0 rather than a
// wrapped-around unsigned difference.
uint32_t FreeSpace(const Storage& s) {
  const uint64_t used = UsedSpace(s);
  return used >= s.ram_capacity ? 0 : static_cast<uint32_t>(s.ram_capacity - used);
}

// Copies the part download into what command 148 reports: held and total length are both the
// current part's bytes (data size minus part_start, e.g. 5000 - 4032 = 968), not the whole file's,
// and with no download active the last block reads as kBlockLast.
void Publish(ControllerState& state) {
  const RamDownload& d = state.storage.ram_download;
  const uint32_t part = static_cast<uint32_t>(d.data.size() - d.part_start);
  state.transfer.bytes_held = part;
  state.transfer.total_length = part;
  state.transfer.command = commands::kCmd3FileRamDownPart;
  state.transfer.ram_file = d.id;
  state.transfer.last_block = d.active ? d.last_block : kBlockLast;
}

// 136: a whole RAM file in one block download.
uint32_t WholeCheck(ControllerState& state, const BlockDownload& d) {
  // Everything is refused before any data arrives: a name the area rejects, a name without the
  // type separator, or a total that does not fit.
  if (uint32_t status = state.storage.ram_files.CheckName(d.name); status != kStatusOk) return status;
  if (d.name.find(kTypeSeparator) == std::string::npos) return kStatusBadArgument;
  // A file of the same name will be replaced, so its size counts as free: with 1000 bytes free and
  // a 500-byte file being replaced, a total of 1500 fits and 1501 gets kStatusNoSpace, and the sum
  // is taken in 64 bits.
  const std::optional<uint32_t> replaced = state.storage.ram_files.Size(d.name);
  return d.total > uint64_t{FreeSpace(state.storage)} + replaced.value_or(0) ? kStatusNoSpace : kStatusOk;
}

// Stores the bytes under the name exactly as sent; the count and the log line follow only a
// successful Write.
uint32_t WholeArrived(ControllerState& state, const BlockDownload& d) {
  if (uint32_t status = state.storage.ram_files.Write(d.name, d.data); status != kStatusOk) return status;
  ++state.storage.counts.files_stored;
  state.storage.Log("RAM file stored: " + d.name + ", " + std::to_string(d.data.size()) + " bytes");
  return kStatusOk;
}

// Block 0 reads the identifier, type and name, then overwrites any download in progress, dropping
// its bytes and resetting last_block to 0 and ended to false.
void Begin(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  RamDownload next;
  uint32_t type = 0;
  if (!request.U16(10, &next.id) || !request.U32(12, &type) || !request.Text(16, &next.name))
    return reply.Fail(kStatusBadArgument);
  next.type = static_cast<int32_t>(type);
  const std::string stored = next.name + kTypeSeparator + std::to_string(next.type);
  // The name is checked in its stored form, so a name the area rejects fails at the begin rather
  // than after every part has been sent.
  if (uint32_t status = state.storage.ram_files.CheckName(stored); status != kStatusOk) return reply.Fail(status);
  Storage& s = state.storage;
  next.active = true;
  s.ram_download = std::move(next);
  Publish(state);
  reply.AppendU16(state.blocks.settings.largest_block);
  reply.AppendU16(state.blocks.settings.window);
  reply.AppendU32(FreeSpace(s));
}

// Block 0xFFFF stores the collected bytes under the name joined with its type.
void End(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  RamDownload& d = state.storage.ram_download;
  uint16_t id = 0;
  if (!request.U16(10, &id)) return reply.Fail(kStatusBadArgument);
  // A resent end (no download active, same identifier and same sequence as the end just handled)
  // gets the recorded size again instead of kStatusNoFile.
  if (!d.active && d.ended && d.id == id && request.sequence() == d.end_sequence) return reply.AppendU32(d.end_size);
  if (!d.active || d.id != id) return reply.Fail(kStatusNoFile);
  const std::string stored = d.name + kTypeSeparator + std::to_string(d.type);
  // The bytes are moved out and the download is marked ended before Write, so the download is over
  // whether or not Write succeeds; clear() leaves the moved-from vector empty.
  const std::vector<uint8_t> bytes = std::move(d.data);
  d.data.clear();
  d.part_start = 0;
  d.active = false;
  d.ended = true;
  d.end_sequence = request.sequence();
  d.end_size = static_cast<uint32_t>(bytes.size());
  Publish(state);
  if (uint32_t status = state.storage.ram_files.Write(stored, bytes); status != kStatusOk) return reply.Fail(status);
  ++state.storage.counts.files_stored;
  state.storage.Log("RAM file stored: " + stored + ", " + std::to_string(bytes.size()) + " bytes");
  reply.AppendU32(static_cast<uint32_t>(bytes.size()));
}

// Handles every block number from 1 to 0xFFFE: it checks length, identifier and order, then
// appends the data to the file being collected.
void Part(ControllerState& state, uint16_t block, const CommandRequest& request, CommandReply& reply) {
  RamDownload& d = state.storage.ram_download;
  BlockTransfers& t = state.blocks;
  uint16_t n = 0, id = 0;
  // The message length must equal the 12-byte header plus the data length n read at offset 8, so a
  // short or padded block is a bad argument.
  if (!request.U16(8, &n) || !request.U16(10, &id) || request.length() != kRamBlockHeader + n)
    return reply.Fail(kStatusBadArgument);
  ++t.counts.blocks_received;
  // Stored blocks and resends are answered the same way: the capped block size, the window, and
  // last_reply, which is the file's byte count after the last stored block.
  const auto answer = [&] {
    reply.AppendU16(std::min(t.settings.largest_block, kLargestPartBlock));
    reply.AppendU16(t.settings.window);
    reply.AppendU32(d.last_reply);
  };
  if (!d.active || d.id != id) {
    ++t.counts.blocks_out_of_step;
    return reply.Fail(kStatusOutOfStep);
  }
  // A resend, meaning the same block number and sequence as the last stored block, is answered
  // again without its data being appended a second time; last_block 0 means nothing has been
  // stored yet.
  if (d.last_block != 0 && block == d.last_block && request.sequence() == d.last_sequence) {
    ++t.counts.blocks_repeated;
    return answer();
  }
  // After block 7, block 1 starts a new part and block 8 continues the current one; after 0xFFFE,
  // block 1 is expected and continues the same part; with nothing stored yet, only block 1 is
  // accepted.
  const bool new_part = block == 1 && d.last_block != 0xFFFE;
  const uint16_t expected = d.last_block >= 0xFFFE ? 1 : static_cast<uint16_t>(d.last_block + 1);
  if (!new_part && (d.last_block == 0 || block != expected)) {
    ++t.counts.blocks_out_of_step;
    return reply.Fail(kStatusOutOfStep);
  }
  // Checked before appending, against free space that already counts this download's earlier
  // bytes.
  if (n > FreeSpace(state.storage)) return reply.Fail(kStatusNoSpace);
  // A new part begins at the current end, so Publish counts only that part's bytes.
  if (new_part) d.part_start = d.data.size();
  auto data = request.message().subspan(kRamBlockHeader, n);
  d.data.insert(d.data.end(), data.begin(), data.end());
  d.last_block = block;
  d.last_sequence = request.sequence();
  d.last_reply = static_cast<uint32_t>(d.data.size());
  Publish(state);
  answer();
}

// Routes command 138 by the block number at offset 6: 0 begins a file, kBlockLast ends it, and any
// other number is a part.
void PartDownload(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  uint16_t block = 0;
  if (!request.U16(6, &block)) return reply.Fail(kStatusBadArgument);
  if (block == 0) return Begin(state, request, reply);
  if (block == kBlockLast) return End(state, request, reply);
  Part(state, block, request, reply);
}

// Reads two u16 values at offsets 6 and 8, then queues them and logs them; it is refused only when
// no RAM file is stored, and the values themselves are not checked.
void Run(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  RamRun run;
  if (!request.U16(6, &run.first) || !request.U16(8, &run.second)) return reply.Fail(kStatusBadArgument);
  if (state.storage.ram_files.List().empty()) return reply.Fail(kStatusNoFile);
  state.storage.ram_runs.push_back(run);
  state.storage.Log("RAM run " + std::to_string(run.first) + " " + std::to_string(run.second));
}

// The u16 argument must be present but does not change the answer, which is the free RAM space
// with an active download's bytes already taken off.
void RemainSpace(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  uint16_t argument = 0;
  if (!request.U16(6, &argument)) return reply.Fail(kStatusBadArgument);
  reply.AppendU32(FreeSpace(state.storage));
}

}  // namespace

void RegisterRamFileCommands(CommandTable& table) {
  table.Register(commands::kCmdDown3FileRam, MakeDownloadHandler(WholeArrived, WholeCheck));
  table.Register(commands::kCmdRun3FileRam, Run);
  table.Register(commands::kCmd3FileRamDownPart, PartDownload);
  table.Register(commands::kCmd3FileRamRemainSpace, RemainSpace);
}

}  // namespace korvan::sim
