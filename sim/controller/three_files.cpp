// The 3File area: check, list, delete and remove all, block downloads and
// uploads by name.
#include "commands/command_numbers.h"
#include "sim/controller/block_transfers.h"
#include "sim/controller/listing.h"
#include "sim/controller/state.h"
#include "sim/controller/storage_commands.h"

namespace korvan::sim {
namespace {

FileArea& Area(ControllerState& state) { return state.storage.three_files; }

// The size of a 3File, or -1 when there is none.
void Check(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  // A missing file is answered with 0xFFFFFFFF in the data under an OK status, so a size of 0
  // still means an empty file that exists.
  const std::optional<uint32_t> size = Area(state).Size(NameArgument(request));
  reply.AppendU32(size ? *size : 0xFFFFFFFFu);
}

void Find(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  uint16_t selector = 0;
  if (!request.U16(6, &selector)) return reply.Fail(kStatusBadArgument);
  Storage& s = state.storage;
  // Any selector other than kSelectCurrent pages through the listing kept in storage;
  // kSelectCurrent reports the latest 3File stored or sent.
  if (selector != kSelectCurrent) return ReplyListing(s.three_file_listing, s.three_files, selector, reply);
  // When the current name is empty, or its file is no longer in the area, an empty entry is
  // answered.
  const std::optional<uint32_t> size =
      s.current_three_file.empty() ? std::nullopt : s.three_files.Size(s.current_three_file);
  if (!size) return ReplyEntry(nullptr, reply);
  const FileArea::Entry entry{s.current_three_file, *size};
  ReplyEntry(&entry, reply);
}

void RemoveAll(ControllerState& state, const CommandRequest&, CommandReply&) {
  Area(state).RemoveAll();
  // The current name is cleared too, so the current selector of Find reports nothing afterwards.
  state.storage.current_three_file.clear();
  state.storage.Log("3files removed");
}

void Delete(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  const std::string name = NameArgument(request);
  if (uint32_t status = Area(state).Remove(name); status != kStatusOk) return reply.Fail(status);
  ++state.storage.counts.files_deleted;
  // The current name is forgotten only when the deleted file is that one.
  if (name == state.storage.current_three_file) state.storage.current_three_file.clear();
  state.storage.Log("3file deleted: " + name);
}

uint32_t Named(ControllerState& state, const BlockDownload& d) { return Area(state).CheckName(d.name); }

// A stored download becomes the current 3File; a failed Write leaves the count, the current name
// and the log unchanged.
uint32_t Arrived(ControllerState& state, const BlockDownload& d) {
  if (uint32_t status = Area(state).Write(d.name, d.data); status != kStatusOk) return status;
  ++state.storage.counts.files_stored;
  state.storage.current_three_file = d.name;
  state.storage.Log("3file stored: " + d.name + ", " + std::to_string(d.data.size()) + " bytes");
  return kStatusOk;
}

// Reading a file for upload counts one file sent and makes that file current; a failed read
// changes neither.
uint32_t Source(ControllerState& state, const std::string& name, std::vector<uint8_t>* bytes) {
  if (uint32_t status = Area(state).Read(name, bytes); status != kStatusOk) return status;
  ++state.storage.counts.files_sent;
  state.storage.current_three_file = name;
  return kStatusOk;
}

}  // namespace

void RegisterThreeFileCommands(CommandTable& table) {
  table.Register(commands::kCmdCheck3File, Check);
  table.Register(commands::kCmdFind3File, Find);
  table.Register(commands::kCmdRemoveAll3Files, RemoveAll);
  table.Register(commands::kCmdDelete3File, Delete);
  table.Register(commands::kCmdDown3File, MakeDownloadHandler(Arrived, Named));
  table.Register(commands::kCmdUp3File, MakeUploadHandler(Source));
}

}  // namespace korvan::sim
