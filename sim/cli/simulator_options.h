#pragma once
// The simulator's command line: every setting of the controller model, the
// UDP front-end and the faults, as korvan-sim takes them. Tests may build a
// simulator from the same words.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_port.h"
#include "sim/controller/cyclic_upload.h"
#include "sim/engine/controller.h"
#include "sim/faults/fault_injector.h"

namespace korvan::sim {

struct SpecificationField {
  uint32_t offset = 0;
  uint32_t width = 0;
  uint32_t value = 0;
};

struct SimulatorOptions {
  bool help = false;
  bool verbose = false;
  bool stop_with_parent = false;
  bool stop_at_end_of_input = false;
  uint32_t stop_with_process = 0;  // 0: none
  std::string stop_when_gone;      // a file; empty: none
  std::string output;              // where it prints; empty: standard output and error
  uint32_t address = 0x7F000001;  // host byte order
  uint16_t port = 502;
  // On a serial line (a pseudo-terminal) instead of UDP, with these
  // settings; the controller then uses RTU framing.
  bool serial = false;
  platform::SerialLine line;
  // Search probes: answered search_delay_ms late, or not at all.
  bool search_reply = true;
  uint32_t search_delay_ms = 0;
  std::string link;  // a symbolic link to the line's device; empty: none
  ControllerConfig controller;
  FaultSettings faults;
  // The push of the --push-* options: sent unasked to the latest sender every
  // push_every_ms (0: never), and slipped in around replies when
  // push_with_replies (it is then also in faults.pushes).
  PushInjection push;
  uint32_t push_every_ms = 0;
  bool push_with_replies = false;
  // Faults of the pushes the controller sends on its own: numbering, and
  // a cyclic-upload layout that lies.
  uint32_t push_repeat_every = 0;
  uint32_t push_skip_every = 0;
  LayoutLie cycle_lie = LayoutLie::kNone;
  // Auto-upload: a text sent every auto_every_ms while a host has it on.
  std::string auto_text;
  uint32_t auto_every_ms = 0;
  uint32_t auto_value = 0;

  // Model settings applied to the controller's state.
  std::optional<std::array<uint8_t, 60>> specification;
  std::vector<SpecificationField> specification_fields;
  std::optional<uint16_t> axes;
  std::optional<uint32_t> specification_length;
  uint8_t run_state = 0;
  uint8_t stopped_task = 0;
  // Block transfers: the largest block and the window the controller offers,
  // and whether each package received is listed with its members.
  std::optional<uint16_t> transfer_block;
  std::optional<uint16_t> transfer_window;
  bool show_packages = false;
  // The command line's buffer, delay and read size; inputs switched on and
  // analog inputs set at start.
  CommandLineSettings command_line;
  std::vector<uint32_t> inputs_on;
  std::vector<std::pair<uint32_t, float>> analog_inputs;
  std::vector<std::pair<uint32_t, double>> axis_speeds;  // axis, units per second
  // Storage: the directory that holds what the controller stores (empty:
  // memory), the RAM area's size, the hardware identifier, and whether
  // command 199 is known.
  std::string store;
  std::optional<uint32_t> ram_space;
  std::optional<uint32_t> hardware_id;
  bool firmware_check = true;

  // Puts the model settings into the controller.
  void ApplyTo(Controller& target) const;
  // Keeps the controller's storage in the store directory, when one is set.
  // False with a reason when the directory cannot be used.
  bool OpenStore(Controller& target, std::string* error) const;
};

// Parses the words after the program name. False with a message in error for
// an unknown option, a missing or malformed value, or a value out of range.
bool ParseSimulatorOptions(const std::vector<std::string>& args, SimulatorOptions* options, std::string* error);

// The --help text.
std::string SimulatorUsage();

}  // namespace korvan::sim
