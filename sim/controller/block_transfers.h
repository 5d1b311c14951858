#pragma once
// Block transfers as the simulated controller takes them: a download is a
// begin message (block 0: mode, total length, name) and numbered blocks up to
// the last one, 0xFFFF; an upload is a begin message and block requests.
//
// A download block must follow the last one held (1, 2, ... 0xFFFE, 1, ...);
// one that does not is answered 213 (out of step) and dropped, and command
// 148 then reports what is held, so the host can carry on from there. A
// repeat of the last block held (a resend after a lost reply) is answered
// again without being stored twice. Every block is answered: a host that
// sends some blocks without waiting simply ignores those replies.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/engine/command.h"

namespace korvan::sim {

inline constexpr uint32_t kStatusOutOfStep = 213;
inline constexpr uint32_t kStatusFileFormat = 20011;
inline constexpr uint32_t kStatusFileLength = 20012;
inline constexpr uint32_t kStatusNoFile = 20014;

inline constexpr uint16_t kBlockLast = 0xFFFF;

// What the controller offers in its reply to a download begin.
struct BlockTransferSettings {
  uint16_t largest_block = 1024;  // bytes per block; also the upload block size
  uint16_t window = 10;           // blocks per acknowledgement
  uint32_t max_length = 64u << 20;  // longer downloads are refused (20002)
};

// A download as far as it has come.
struct BlockDownload {
  bool active = false;
  bool complete = false;
  uint16_t command = 0;
  uint32_t mode = 0;
  uint32_t total = 0;
  std::string name;
  // Firmware sections: the index (0xFFFFFFFF for the last section) and the
  // word of the section's begin message.
  uint32_t section_index = 0;
  uint32_t section_word = 0;
  uint16_t begin_sequence = 0;  // of the begin message, to know its resend
  std::vector<uint8_t> data;
  uint16_t last_block = 0;  // 0: the begin, no block yet
  uint16_t last_size = 0;
  uint32_t final_status = 0;  // the answer to the last block, repeated on a resend
};

struct BlockUpload {
  bool active = false;
  uint16_t command = 0;
  std::vector<uint8_t> source;
  uint32_t offset = 0;       // next byte to send
  uint32_t last_offset = 0;  // where the last block sent began
  uint16_t last_block = 0;
};

struct BlockTransferCounts {
  uint64_t downloads_begun = 0;
  uint64_t blocks_received = 0;   // download blocks, repeats and out-of-step ones included
  uint64_t blocks_repeated = 0;   // resends of the last block held
  uint64_t blocks_out_of_step = 0;
  uint64_t downloads_completed = 0;
  uint64_t uploads_begun = 0;
  uint64_t upload_blocks_sent = 0;
};

struct BlockTransfers {
  BlockTransferSettings settings;
  BlockDownload download;
  BlockUpload upload;
  BlockTransferCounts counts;
};

struct ControllerState;

// Runs when a download's last block has arrived; its result is the status
// the last block is answered with. download.data holds every byte.
using DownloadComplete = std::function<uint32_t(ControllerState& state, const BlockDownload& download)>;
// The bytes an upload begin asks for (by command and name), or a non-zero
// status to refuse it.
using UploadSource =
    std::function<uint32_t(ControllerState& state, const std::string& name, std::vector<uint8_t>* bytes)>;

// Runs at a download's begin (download.data still empty); a non-zero status
// refuses the download before any block.
using DownloadCheck = std::function<uint32_t(ControllerState& state, const BlockDownload& download)>;

enum class BeginLayout : uint8_t {
  kPlain,    // block 0, mode u16, total u32, name
  kSection,  // block 0, 0, mode u32, section index, section word, length, name; a length of 0 is complete at once
};

// Command handlers for a block download and a block upload under one command
// number each.
CommandHandler MakeDownloadHandler(DownloadComplete complete, DownloadCheck check = {},
                                   BeginLayout layout = BeginLayout::kPlain);
CommandHandler MakeUploadHandler(UploadSource source);

}  // namespace korvan::sim
