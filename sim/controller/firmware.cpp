// Firmware: the hardware identifier (114), the check of a firmware header
// against it (199), images in one stream (200, 201, 421) or section by
// section (198), and the upload of the latest whole image (202).
//
// Sections arrive with indices 0, 1, ... and the last one as 0xFFFFFFFF (a
// single-section image sends only that one). Index 0 starts a new image; an
// index at or below the next expected one sends the image from there again.
#include "commands/command_numbers.h"
#include "platform/byte_order.h"
#include "sim/controller/block_transfers.h"
#include "sim/controller/state.h"
#include "sim/controller/storage_commands.h"

namespace korvan::sim {
namespace {

constexpr size_t kFirmwareHeaderSize = 32;

void HardId(ControllerState& state, const CommandRequest&, CommandReply& reply) {
  reply.AppendU32(state.storage.firmware_state.hardware_id);
}

void Check(ControllerState& state, const CommandRequest& request, CommandReply& reply) {
  const FirmwareState& f = state.storage.firmware_state;
  if (!f.check_supported) return reply.Fail(kStatusNotSupported);
  uint32_t hardware_id = 0;
  if (request.arguments().size() != kFirmwareHeaderSize || !request.U32(6, &hardware_id))
    return reply.Fail(kStatusBadArgument);
  if (hardware_id != f.hardware_id) reply.Fail(kStatusFirmwareMismatch);
}

void StoreImage(ControllerState& state, const std::vector<uint8_t>& image, uint16_t command, uint32_t mode) {
  Storage& s = state.storage;
  s.firmware.Write("image", image);
  s.firmware_state.image_command = command;
  s.firmware_state.image_mode = mode;
  ++s.firmware_state.images;
  s.Log("firmware image stored: command " + std::to_string(command) + " mode " + std::to_string(mode) + ", " +
        std::to_string(image.size()) + " bytes");
}

uint32_t StreamArrived(ControllerState& state, const BlockDownload& d) {
  StoreImage(state, d.data, d.command, d.mode);
  return kStatusOk;
}

uint32_t SectionCheck(ControllerState& state, const BlockDownload& d) {
  const FirmwareState& f = state.storage.firmware_state;
  if (d.section_index == kLastSection) return kStatusOk;
  return d.section_index <= f.sections.size() ? kStatusOk : kStatusBadArgument;
}

uint32_t SectionArrived(ControllerState& state, const BlockDownload& d) {
  Storage& s = state.storage;
  FirmwareState& f = s.firmware_state;
  // The resent begin of an empty last section (its answer was lost) must not
  // start an image of its own.
  if (d.section_index == kLastSection && d.total == 0 && f.last_section_done &&
      d.begin_sequence == f.last_section_sequence)
    return kStatusOk;
  // A new image: the first of several sections, or a single last one.
  if (d.section_index == 0 || (d.section_index == kLastSection && f.sections.empty())) {
    for (const FileArea::Entry& e : s.firmware.List())
      if (e.name.rfind("section-", 0) == 0) s.firmware.Remove(e.name);
  }
  if (d.section_index != kLastSection) {
    f.sections.resize(d.section_index);
    f.last_section_done = false;
  }
  f.sections.push_back(d.data);
  const std::string index = d.section_index == kLastSection ? "last" : std::to_string(d.section_index);
  s.firmware.Write("section-" + index, d.data);
  if (d.section_index != kLastSection) return kStatusOk;
  std::vector<uint8_t> image;
  for (const auto& section : f.sections) image.insert(image.end(), section.begin(), section.end());
  f.sections.clear();
  f.last_section_done = true;
  f.last_section_sequence = d.begin_sequence;
  StoreImage(state, image, d.command, d.mode);
  return kStatusOk;
}

uint32_t ImageSource(ControllerState& state, const std::string&, std::vector<uint8_t>* bytes) {
  return state.storage.firmware.Read("image", bytes);
}

}  // namespace

void RegisterFirmwareCommands(CommandTable& table) {
  table.Register(commands::kCmdGetHardId, HardId);
  table.Register(commands::kCmdCheckFirmware, Check);
  for (uint16_t command :
       {commands::kCmdDownFirmwareStream, commands::kCmdDownFirmwareStream1235, commands::kCmdDownFirmwarePart})
    table.Register(command, MakeDownloadHandler(StreamArrived));
  table.Register(commands::kCmdDownFirmware, MakeDownloadHandler(SectionArrived, SectionCheck, BeginLayout::kSection));
  table.Register(commands::kCmdUpFirmware, MakeUploadHandler(ImageSource));
}

}  // namespace korvan::sim
