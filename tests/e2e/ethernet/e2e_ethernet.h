#pragma once
// Helpers of the Ethernet end-to-end tests: command messages through the
// public interface and simulators with an echo command.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korvan.h"
#include "platform/byte_order.h"
#include "support/simulator.h"

namespace korvan::e2e {

using Bytes = std::vector<uint8_t>;

// Answers with its own arguments as data: a reply that tells which request
// it belongs to.
inline constexpr uint16_t kEchoCommand = 600;

inline void AddEchoCommand(testsupport::LoopbackSimulator& sim) {
  sim.controller().RegisterCommand(kEchoCommand, [](sim::ControllerState&, const sim::CommandRequest& request,
                                                    sim::CommandReply& reply) {
    reply.AppendBytes(request.arguments());
  });
}

struct CommandResult {
  int32_t rc = -1;
  uint16_t command = 0;
  uint16_t sequence = 0;
  uint32_t status = 0;
  Bytes data;
};

// One command message through KVN_CustomCommand.
inline CommandResult Custom(KVN_HANDLE h, uint16_t command, const Bytes& args = {}) {
  Bytes request(6 + args.size(), 0);
  StoreLe16(&request[0], static_cast<uint16_t>(request.size()));
  StoreLe16(&request[2], command);
  std::copy(args.begin(), args.end(), request.begin() + 6);
  Bytes reply(2048, 0);
  CommandResult r;
  r.rc = KVN_CustomCommand(h, request.data(), reply.data());
  if (r.rc != 0) return r;
  uint16_t length = LoadLe16(&reply[0]);
  r.command = LoadLe16(&reply[2]);
  r.sequence = LoadLe16(&reply[4]);
  r.status = LoadLe32(&reply[6]);
  if (length >= 10 && length <= reply.size()) r.data.assign(reply.begin() + 10, reply.begin() + length);
  return r;
}

inline void StartSimulator(testsupport::LoopbackSimulator& sim) {
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  AddEchoCommand(sim);
}

}  // namespace korvan::e2e
