#pragma once
// What the simulated controller keeps of the files it receives: the 3File
// area, its own file system, flash blocks, RAM files, firmware and its log,
// each a FileArea. With a store directory (korvan-sim --store DIR) they are
// the files under DIR:
//
//   DIR/3files/NAME    3Files (commands 130 to 135)
//   DIR/files/NAME     the controller's file system (208 to 211)
//   DIR/flash/N        flash block N, its 4-byte values as they arrived (140, 141)
//   DIR/ram/NAME       RAM files, named "NAME", byte 0x13, type (136 to 139)
//   DIR/firmware/image the latest whole firmware image, decoded (198 to 202, 421);
//                      section-K beside it for the sections of a sectioned one
//   DIR/log            the controller log (222): a line per file stored
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/controller/file_area.h"

namespace korvan::sim {

inline constexpr uint32_t kStatusNoSpace = 20006;
inline constexpr uint32_t kStatusFirmwareMismatch = 20020;
inline constexpr uint32_t kLastSection = 0xFFFFFFFF;
inline constexpr uint32_t kListingEnd = 0xFFFFFFFF;

// A listing in progress (3Files, controller files): the names as they were
// when it started, and the next one to report.
struct Listing {
  std::vector<FileArea::Entry> entries;
  size_t next = 0;
};

// A RAM file arriving as a begin, parts and an end (command 138). Each part
// numbers its blocks from 1 again; a part's bytes are what command 148
// reports, so a host can resume the part.
struct RamDownload {
  bool active = false;
  uint16_t id = 0;
  int32_t type = 0;
  std::string name;
  std::vector<uint8_t> data;
  size_t part_start = 0;     // where the current part's bytes begin
  uint16_t last_block = 0;   // 0: no block of this file yet
  uint16_t last_sequence = 0;
  uint32_t last_reply = 0;   // the u32 the last block was answered with
  // The end of the latest file, answered again when it is resent.
  bool ended = false;
  uint16_t end_sequence = 0;
  uint32_t end_size = 0;
};

struct RamRun {
  uint16_t first = 0;
  uint16_t second = 0;
};

struct FirmwareState {
  uint32_t hardware_id = 0x4B560001;
  // An older controller: command 199 answered 3205.
  bool check_supported = true;
  // Sections of the sectioned image in progress.
  std::vector<std::vector<uint8_t>> sections;
  bool last_section_done = false;  // the latest sectioned image is whole
  uint16_t last_section_sequence = 0;  // the begin of its last section
  uint16_t image_command = 0;      // how the latest whole image came
  uint32_t image_mode = 0;
  uint64_t images = 0;             // whole images received
};

struct StorageCounts {
  uint64_t files_stored = 0;
  uint64_t files_sent = 0;  // uploads begun
  uint64_t files_deleted = 0;
};

struct Storage {
  FileArea three_files;
  FileArea files;
  FileArea flash;
  FileArea ram_files;
  FileArea firmware;
  FileArea top;  // the log

  Listing three_file_listing;
  Listing file_listing;
  std::string current_three_file;  // the latest 3File stored or sent

  uint32_t ram_capacity = 1u << 20;
  RamDownload ram_download;
  std::vector<RamRun> ram_runs;

  FirmwareState firmware_state;
  // Command 169: the bytes answered for a text; other texts get their own
  // characters back.
  std::map<std::string, std::vector<uint8_t>> binary_replies;

  StorageCounts counts;

  // Every area in its place under directory (created when missing).
  bool UseDirectory(const std::filesystem::path& directory, std::string* error);
  // Appends a line to the controller log.
  void Log(const std::string& line);
};

}  // namespace korvan::sim
