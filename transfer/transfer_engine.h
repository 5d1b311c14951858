#pragma once
// The block transfer engine: byte streams larger than one command message,
// moved as a begin message and numbered blocks. Every message is an ordinary
// command message through the transaction layer, so other callers' commands
// may run between two blocks; nothing is held between messages.
//
// Downloads: begin (block 0: mode, total length, name), then blocks 1, 2, ...
// 0xFFFE, 1, ... and the last one numbered 0xFFFF. On Ethernet, when the
// controller answered the transfer-state query at open and offers a window w,
// only block 1, every w-th block and the last one wait for their reply; the
// others go out without one. A controller that finds a block out of step
// answers 213; the download then asks for the transfer state and carries on
// from what the controller holds. Three resumes in a row without the
// download getting further than ever before end it; a resume after which the
// controller holds more (an acknowledged block, or its report at the next
// resume) starts the count again, so a long windowed transfer under steady
// loss still arrives.
//
// Uploads: begin (the total length comes back), then block requests until
// the controller marks a block as the last.
//
// The connection's progress runs from 0 towards 1 during a transfer and is 0
// again when it ends, whatever the outcome (firmware sections excepted).
//
// The caller keeps the connection pinned for the call (api/boundary.h).
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "connection/connection.h"

namespace korvan::transfer {

using connection::ControllerConnection;

inline constexpr uint16_t kFirstBlock = 1;
inline constexpr uint16_t kLastBlock = 0xFFFF;
inline constexpr uint16_t kHighestBlockNumber = 0xFFFE;
// Names of downloads and uploads; a longer one is refused with 20013.
inline constexpr uint32_t kMaxNameChars = 1024;
inline constexpr uint32_t kMaxWindow = 100;
inline constexpr uint32_t kBlockAlignment = 32;
// The controller's answer to a block that does not follow the last one it
// holds.
inline constexpr int32_t kStatusOutOfStep = 213;
inline constexpr int kMaxResumes = 3;
// A text query's reply: its text runs from offset 14 to the end of a message
// of at most 2048 bytes.
inline constexpr uint32_t kMaxQueryText = 2048 - 14;

// Begin-message layouts.
inline constexpr uint32_t kDownloadBeginHeader = 14;
inline constexpr uint32_t kSectionBeginHeader = 26;
inline constexpr uint32_t kUploadBeginHeader = 8;
inline constexpr uint32_t kBlockHeader = 10;
inline constexpr uint32_t kRamBlockHeader = 12;
// RAM-file part blocks after the first: the controller's largest, at most this.
inline constexpr uint32_t kMaxRamPartBlock = 2016;
inline constexpr uint32_t kUploadReplyHeader = 14;

// Holds the connection's transfer (TransferState::transfer): every operation
// below holds it for its own length; a caller that chains several (an upload
// begin, then its blocks) holds it across them.
using TransferHold = std::unique_lock<std::recursive_mutex>;
[[nodiscard]] TransferHold HoldTransfer(ControllerConnection& connection);

// The firmware section a DownloadSection sends: its descriptor's word and
// name.
struct SectionDescriptor {
  uint32_t word = 0;
  std::string_view name;
};

// A download of `length` bytes under `command`. 20009, 20002 (no data or
// length 0), 20013 (name too long), 20001 (the controller offers blocks
// smaller than 32 bytes), 213 (out of step and not resumable), a transaction
// error or the controller's status. name may be null.
int32_t DownloadBlocks(ControllerConnection& connection, uint16_t command, uint16_t mode, const uint8_t* data,
                       uint32_t length, const char* name);

// One section of a sectioned firmware image. Progress runs over the whole
// image (TransferState's image total and the bytes of the sections already
// sent); after the section it stays at done / total. section_index
// -1 marks the last section. A length of 0 sends the begin message only.
int32_t DownloadSection(ControllerConnection& connection, uint16_t command, uint16_t mode, const uint8_t* data,
                        uint32_t length, int32_t section_index, const SectionDescriptor& section);

// The pieces of a RAM-file part: count + 1 increasing boundaries into the
// data; piece k runs from boundary k to boundary k + 1.
struct RamPieces {
  uint32_t count = 0;
  const uint32_t* boundaries = nullptr;
};

// A part of a RAM file (command 138, after its begin): no begin message; the
// first block goes out at once within the link's limit and its reply sets the
// block size (the controller's largest, at most 2016) and the window; every
// block carries the RAM file identifier and its counter. With pieces, every
// block holds whole pieces (20001 for a piece longer than a block, before
// anything is sent when it is the first). *value (may be null) receives the
// u32 of the last acknowledged reply. 20002: no data, length 0, no pieces,
// boundaries that decrease or a part of no bytes.
int32_t DownloadRamPart(ControllerConnection& connection, uint16_t ram_file, const uint8_t* data, uint32_t length,
                        const RamPieces* pieces, uint32_t* value);

// The upload begin; *total receives the length the controller announces.
int32_t UploadBegin(ControllerConnection& connection, uint16_t command, uint32_t* total, const char* name);

// Block requests until the controller marks the last block or the buffer is
// full. More data than `capacity`: the buffer is filled, *received = capacity,
// the upload is abandoned (block number 0xFFFF) and 20030 returned.
// received may be null.
int32_t UploadBlocks(ControllerConnection& connection, uint16_t command, uint8_t* buffer, uint32_t capacity,
                     uint32_t* received);

// UploadBegin, then UploadBlocks into the caller's buffer.
int32_t UploadToMemory(ControllerConnection& connection, uint16_t command, uint8_t* buffer, uint32_t capacity,
                       const char* name, uint32_t* received);

// A text query with a selector: the reply's text (with a terminating zero)
// into `text` of `capacity` bytes, the reply's 32-bit value into *value (may
// be null). 20030, nothing written, when the text and its zero do not fit.
int32_t QueryText(ControllerConnection& connection, uint16_t command, uint16_t selector, char* text, uint32_t capacity,
                  uint32_t* value);

// The text and value of a text query's reply (the whole reply message), as
// QueryText delivers them.
int32_t ReadTextReply(std::span<const uint8_t> reply, char* text, uint32_t capacity, uint32_t* value);

}  // namespace korvan::transfer
