#pragma once
// Everything the simulated controller knows. The engine guards it with one
// lock; command handlers receive it already locked.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "sim/controller/auto_upload.h"
#include "sim/controller/block_transfers.h"
#include "sim/controller/command_line.h"
#include "sim/controller/cyclic_upload.h"
#include "sim/controller/interpreter.h"
#include "sim/controller/memory.h"
#include "sim/controller/memory_commands.h"
#include "sim/controller/packages.h"
#include "sim/controller/specification.h"
#include "sim/controller/variables.h"
#include "sim/controller/storage.h"

namespace korvan::sim {

// What command 148 reports about a block transfer.
struct TransferState {
  uint32_t bytes_held = 0;
  uint32_t total_length = 0;
  uint32_t command = 0;
  uint32_t ram_file = 0;
  uint16_t last_block = 0xFFFF;  // none received
};

// How the controller numbers its pushes, with faults: every repeat_every-th
// push goes out twice under one sequence number, every skip_every-th skips
// a number (0: never).
struct PushNumbering {
  uint16_t next = 0;
  uint32_t repeat_every = 0;
  uint32_t skip_every = 0;
  uint64_t numbered = 0;  // pushes numbered so far
};

// One enable or disable of a cyclic-upload channel, as received.
struct CycleUploadRequest {
  uint8_t channel = 0;  // 0xFF: every channel
  bool enable = false;
  float value = 0.0f;
  std::string text;
};

struct ControllerState {
  ControllerState(uint32_t coil_count, uint32_t register_count) : memory(coil_count, register_count) {}

  // Memory, I/O and axes: every register area, float array and Modbus area.
  ControllerMemory memory;
  Variables variables;      // what the command line defined
  BasicState basic;         // the interpreter's own: lock, added names
  CommandLine command_line;  // input, running line, output
  std::optional<AreaRequestRecord> last_area_request;
  SysSpecification specification;
  // Data bytes of the 109 reply (at most 60); fewer models an older
  // controller whose reply is short.
  uint32_t specification_length = SysSpecification::kSize;
  std::optional<uint32_t> secure_id;  // the last one command 109 carried

  uint8_t run_state = 0;
  uint8_t stopped_task = 0;
  TransferState transfer;
  BlockTransfers blocks;  // block downloads and uploads in progress
  PackageStore packages;  // program packages received
  Storage storage;        // files, flash, RAM files, firmware and log

  // A baud rate that command 226 asked for and the serial front-end has not
  // moved to yet; how many such changes were asked for in all.
  std::optional<uint32_t> line_change;
  uint32_t line_changes = 0;

  static constexpr size_t kCycleHistory = 64;
  std::deque<CycleUploadRequest> cycle_requests;  // the latest kCycleHistory
  CycleUpload cycle_upload;
  AutoUpload auto_upload;
  PushNumbering push_numbering;

  // The host the request being handled came from (a front-end's token; 0
  // for none), for what the controller later sends on its own.
  uint64_t current_peer = 0;
};

}  // namespace korvan::sim
