#pragma once
// The controller's auto-upload messages (push type 400): while a host has
// set IFAUTOUP_PORT=1, what a program prints with PRINT #n goes to that host
// as a message whose value is n, instead of to the command line; a text may
// also go out on a timer. Messages wait in an outbox until the front-end
// takes them (Controller::TakeDuePushes).
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace korvan::sim {

struct ControllerState;

// A push message waiting to go out, to the host that peer names (0: the
// latest sender).
struct PendingPush {
  uint16_t type = 0;
  uint32_t value = 0;
  std::vector<uint8_t> payload;
  uint64_t peer = 0;
};

struct AutoUpload {
  static constexpr size_t kOutboxLimit = 1024;  // older messages are dropped
  // Longest data of one message: what fits a TCP-framed push; longer texts
  // go out in pieces.
  static constexpr size_t kLargestText = 2030;

  bool enabled = false;  // IFAUTOUP_PORT
  uint64_t peer = 0;     // the host that switched it on
  // A text sent every timer_ms while enabled (0: never), with value
  // timer_value.
  std::string timer_text;
  uint32_t timer_ms = 0;
  uint32_t timer_value = 0;
  uint32_t next_timer = 0;
  std::deque<PendingPush> outbox;
  uint64_t messages = 0;  // queued in all
  uint64_t dropped = 0;   // outbox full
};

// Queues text as type-400 messages with value channel, to the host that
// switched auto-upload on.
void QueueAutoUpload(ControllerState& state, uint32_t channel, const std::string& text);

// IFAUTOUP_PORT for the interpreter: reads 1 or 0; writing any non-zero
// value switches auto-upload on for the host the command came from.
uint32_t ReadAutoUploadPort(ControllerState& state, std::span<const double> indices, double* value);
uint32_t WriteAutoUploadPort(ControllerState& state, std::span<const double> indices, double value);

// Queues the timer's text when it is due at now.
void AdvanceAutoUploadTimer(ControllerState& state, uint32_t now);
// ms from now until the timer's text is due; kWaitForever when it is off.
uint32_t AutoUploadTimerDue(const ControllerState& state, uint32_t now);

}  // namespace korvan::sim
