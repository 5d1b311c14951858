// The simulator over real UDP sockets on loopback, in-process and as the
// korvan-sim program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/thread.h"
#include "platform/tick.h"
#include "commands/command_numbers.h"
#include "support/frames.h"
#include "support/loopback.h"
#include "support/run_program.h"
#include "support/simulator.h"

using namespace korvan;
using namespace korvan::sim;
using namespace korvan::testsupport;

namespace {

// Runs the simulator's UDP front end on loopback and talks to it through UdpClient sockets. It
// does this first in-process through LoopbackSimulator, then as the built korvan-sim program
// through SimulatorProcess and RunProgram. Each test starts a simulator and sends framed command
// or Modbus PDUs or raw datagrams. It then checks the replies together with the statistics
// snapshot, which counts datagrams, frames, drops, probes and pushes. Faults come from the
// simulator's fault object (Configure, AddPush, SetSilent) or, for the program, from its command
// line. Counters the test cannot be sure have changed yet are polled with WaitForStats rather than
// read once.
constexpr uint32_t kWait = 10000;  // generous: the machine may be loaded

// Waits up to timeout ms for one datagram and parses it as a TCP-framed reply. On timeout it
// returns an empty ParsedFrame{}, whose ok flag the callers check.
ParsedFrame Reply(UdpClient& client, uint32_t timeout = kWait, platform::Ipv4Endpoint* from = nullptr) {
  std::optional<Bytes> d = client.Receive(timeout, from);
  return d ? ParseTcpFrame(*d) : ParsedFrame{};
}

TEST(SimUdp, AnswersACommandToItsSender) {
  LoopbackSimulator sim;
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  // The simulator takes port 502 on a loopback address of its own, with 127 as its first octet.
  EXPECT_EQ(sim.endpoint().port, 502);
  EXPECT_EQ(sim.address() >> 24, 127u);
  UdpClient client;
  // Transaction 9 and sequence 21 must come back unchanged so the client can match the reply to
  // its request.
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 21), 9), sim.endpoint()));
  platform::Ipv4Endpoint from;
  ParsedFrame r = Reply(client, kWait, &from);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(from, sim.endpoint());
  EXPECT_EQ(r.transaction, 9);
  EXPECT_EQ(r.command, commands::kCmdGetState);
  EXPECT_EQ(r.sequence, 21);
  EXPECT_EQ(r.message_data, (Bytes{0, 0}));
  // datagrams_sent is polled, but datagrams_received can be read at once, because the reply's
  // arrival proves the request was already taken in.
  EXPECT_TRUE(sim.WaitForStats([](const StatisticsSnapshot& s) { return s.datagrams_sent == 1; }));
  EXPECT_EQ(sim.stats().datagrams_received, 1u);
  // last_peer records the client's own endpoint, which is where unasked pushes are sent later.
  EXPECT_EQ(sim.frontend().last_peer(), client.local());
}

TEST(SimUdp, SearchProbesAreAnsweredWithTheAddressOnTimeLateOrNotAtAll) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  // Broadcasts never reach loopback: no socket listens for them.
  EXPECT_FALSE(sim.frontend().hears_broadcasts());
  // The probe is this ASCII text alone, and the answer is the simulator's address as text.
  const Bytes probe = {'G', 'e', 't', ' ', 'I', 'P', 'A', 'd', 'd', 'r'};
  UdpClient client;
  platform::Ipv4Endpoint from;
  ASSERT_TRUE(client.Send(probe, sim.endpoint()));
  std::optional<Bytes> answer = client.Receive(kWait, &from);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::string(answer->begin(), answer->end()), sim.address_text());
  EXPECT_EQ(from, sim.endpoint());

  // Almost a probe is a datagram without a request frame.
  Bytes almost = probe;
  // One extra byte makes the datagram no longer a probe. Since it is no frame either, it is
  // counted as ignored.
  almost.push_back(0);
  ASSERT_TRUE(client.Send(almost, sim.endpoint()));
  EXPECT_TRUE(sim.WaitForStats([](const StatisticsSnapshot& s) { return s.frames_ignored == 1; }));

  // With a 300 ms delay the answer must not arrive before 300 ticks have passed since the send.
  sim.frontend().SetSearchReply(true, 300);
  const uint32_t sent = platform::Tick();
  ASSERT_TRUE(client.Send(probe, sim.endpoint()));
  ASSERT_TRUE(client.Receive(kWait));
  EXPECT_GE(platform::TicksSince(sent), 300u);

  sim.frontend().SetSearchReply(false);
  ASSERT_TRUE(client.Send(probe, sim.endpoint()));
  // The third probe is counted but not answered. So probes reach 3 while answers stay at 2, all
  // three come from the same client address, and none counts as a received frame.
  EXPECT_TRUE(sim.WaitForStats([](const StatisticsSnapshot& s) { return s.search_probes == 3; }));
  // 200 ms without a datagram shows the third probe got no late answer either.
  EXPECT_FALSE(client.Receive(200));
  const StatisticsSnapshot s = sim.stats();
  EXPECT_EQ(s.search_answers, 2u);
  EXPECT_EQ(s.probe_senders.at(client.local().address), 3u);
  EXPECT_EQ(s.frames_received, 0u);
}

TEST(SimUdp, TwoSimulatorsInOneProcessTakeTwoAddresses) {
  LoopbackSimulator a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  // Both listen on port 502, so they can only coexist on different loopback addresses.
  EXPECT_NE(a.address(), b.address());
}

TEST(SimUdp, FramesOfOneDatagramAreHandledInOrder) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  UdpClient client;
  // Four frames in one datagram: two commands, a Modbus write of 0x1234 to register 7, and a read
  // of it. Replies come back separately in send order, and the keep-alive gets none. The read
  // returns byte count 2 and 0x1234 only if the write was handled first.
  Bytes datagram = Concat({TcpFrame(CommandPdu(commands::kCmdGetState, 1)), TcpFrame(CommandPdu(commands::kCmdKeepAlive, 2)),
                           TcpFrame(ModbusPdu(0x06, 7, 0x1234)), TcpFrame(ModbusPdu(0x03, 7, 1))});
  ASSERT_TRUE(client.Send(datagram, sim.endpoint()));
  ParsedFrame first = Reply(client), second = Reply(client), third = Reply(client);
  EXPECT_EQ(first.sequence, 1);
  EXPECT_EQ(second.function, 0x06);
  EXPECT_EQ(third.data, (Bytes{2, 0x12, 0x34}));
  EXPECT_EQ(sim.stats().keep_alives, 1u);
}

TEST(SimUdp, DropsTheFirstTwoSendingsAndAnswersTheThird) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  FaultSettings faults;
  faults.drop_first = 2;
  sim.faults().Configure(faults);
  UdpClient client;
  Bytes request = TcpFrame(CommandPdu(commands::kCmdGetSysSpecification, 300, Le32(0)));
  // Each drop is waited for before the next send, so exactly two drops are counted before the
  // third sending.
  for (uint64_t sent = 1; sent <= 2; ++sent) {
    ASSERT_TRUE(client.Send(request, sim.endpoint()));
    ASSERT_TRUE(sim.WaitForStats([sent](const StatisticsSnapshot& s) { return s.requests_dropped == sent; }));
  }
  ASSERT_TRUE(client.Send(request, sim.endpoint()));
  ParsedFrame r = Reply(client);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.sequence, 300);
  EXPECT_EQ(r.message_data.size(), 60u);
  // sendings(300) counts every arrival of sequence 300, the two dropped ones included.
  EXPECT_EQ(sim.stats().sendings(300), 3u);
  EXPECT_TRUE(sim.WaitForStats([](const StatisticsSnapshot& s) { return s.datagrams_sent == 1; }));
}

TEST(SimUdp, RepliesFromTheOtherPortComeFromTheSameAddress) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  FaultSettings faults;
  // A fraction of 1.0 sends every reply from the second socket: same address, a port other than
  // 502, and equal to other_endpoint().
  faults.other_port_fraction = 1.0;
  sim.faults().Configure(faults);
  UdpClient client;
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 5)), sim.endpoint()));
  platform::Ipv4Endpoint from;
  ASSERT_TRUE(Reply(client, kWait, &from).ok);
  EXPECT_EQ(from.address, sim.address());
  EXPECT_NE(from.port, 502);
  EXPECT_EQ(from, sim.frontend().other_endpoint());
}

TEST(SimUdp, APushAndTheReplyCanShareOneDatagram) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  PushInjection push;
  // kJoinedBefore puts the push frame ahead of the reply in the same datagram.
  push.placement = PushPlacement::kJoinedBefore;
  push.payload = {'o', 'k', 0};
  sim.faults().AddPush(push);
  UdpClient client;
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 6)), sim.endpoint()));
  std::optional<Bytes> datagram = client.Receive(kWait);
  ASSERT_TRUE(datagram);
  std::vector<Bytes> frames = SplitTcpFrames(*datagram);
  ASSERT_EQ(frames.size(), 2u);
  ParsedFrame p = ParseTcpFrame(frames[0]), r = ParseTcpFrame(frames[1]);
  // Push frames carry function 0x49 and command replies 0x48, which is how the two frames are told
  // apart.
  EXPECT_EQ(p.function, 0x49);
  EXPECT_EQ(p.command, kPushAutoUpload);
  EXPECT_EQ(p.message_data, push.payload);
  EXPECT_EQ(r.function, 0x48);
  EXPECT_EQ(r.sequence, 6);
}

TEST(SimUdp, SendsAPushUnaskedToTheLatestSender) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  Bytes text = {'h', 'e', 'l', 'l', 'o', 0};
  EXPECT_FALSE(sim.frontend().SendPush(kPushAutoUpload, 1, text));  // nobody to send to yet
  UdpClient client;
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 1)), sim.endpoint()));
  ASSERT_TRUE(Reply(client).ok);
  // The push goes to the last peer seen, and its number 0xABCD comes back in the frame's status
  // field.
  ASSERT_TRUE(sim.frontend().SendPush(kPushAutoUpload, 0xABCD, text));
  ParsedFrame p = Reply(client);
  EXPECT_EQ(p.function, 0x49);
  EXPECT_EQ(p.status, 0xABCDu);
  EXPECT_EQ(p.message_data, text);
  EXPECT_TRUE(sim.WaitForStats([](const StatisticsSnapshot& s) { return s.pushes_sent == 1; }));
}

TEST(SimUdp, HeldBackRepliesDoNotHoldUpReceiving) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  FaultSettings faults;
  // The 2000 ms delay holds both replies back, while both requests are still received and handled.
  // The replies then arrive in order.
  faults.delay_ms = 2000;
  sim.faults().Configure(faults);
  UdpClient client;
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 1)), sim.endpoint()));
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 2)), sim.endpoint()));
  ASSERT_TRUE(sim.WaitForStats([](const StatisticsSnapshot& s) { return s.frames_received == 2; }));
  EXPECT_EQ(sim.stats().datagrams_sent, 0u);  // both handled, both still held back
  EXPECT_EQ(Reply(client).sequence, 1);
  EXPECT_EQ(Reply(client).sequence, 2);
}

TEST(SimUdp, GoesSilentAndComesBack) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  UdpClient client;
  // While silent, requests are counted as dropped and get no answer.
  sim.faults().SetSilent(true);
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 1)), sim.endpoint()));
  ASSERT_TRUE(sim.WaitForStats([](const StatisticsSnapshot& s) { return s.requests_dropped == 1; }));
  sim.faults().SetSilent(false);
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 2)), sim.endpoint()));
  EXPECT_EQ(Reply(client).sequence, 2);  // nothing came for the first
}

TEST(SimUdp, GarbageAndOtherUnitsAreIgnoredAndServiceGoesOn) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  UdpClient client;
  // A cut-off probe text, an empty datagram and a request for unit 9 are each received and
  // ignored; only the fourth datagram is answered.
  ASSERT_TRUE(client.Send(Bytes{'G', 'e', 't', ' ', 'I', 'P'}, sim.endpoint()));
  ASSERT_TRUE(client.Send(Bytes{}, sim.endpoint()));
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 1, {}, 9)), sim.endpoint()));
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 2)), sim.endpoint()));
  EXPECT_EQ(Reply(client).sequence, 2);
  StatisticsSnapshot s = sim.stats();
  EXPECT_EQ(s.datagrams_received, 4u);
  EXPECT_EQ(s.frames_ignored, 3u);
}

TEST(SimUdp, ManyClientsAtOnceEachGetTheirOwnReplies) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  // Eight threads, each with its own socket, run 50 rounds of write, command and read at the same
  // time. A round counts as good only if all three replies belong to that client.
  constexpr int kClients = 8, kRequests = 50;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      UdpClient client;
      for (int i = 0; i < kRequests; ++i) {
        // The sequence is unique per client and round (client 3, round 7 gives 3007), so a reply
        // meant for another client would not match.
        uint16_t sequence = static_cast<uint16_t>(t * 1000 + i);
        // Each client writes its own register and reads it back.
        client.Send(TcpFrame(ModbusPdu(0x06, static_cast<uint16_t>(t), sequence)), sim.endpoint());
        ParsedFrame w = Reply(client);
        client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, sequence)), sim.endpoint());
        ParsedFrame c = Reply(client);
        client.Send(TcpFrame(ModbusPdu(0x03, static_cast<uint16_t>(t), 1)), sim.endpoint());
        ParsedFrame r = Reply(client);
        // The read must return this client's last written sequence, high byte first, from its own
        // register t.
        if (w.function == 0x06 && c.sequence == sequence && r.data == Bytes{2, uint8_t(sequence >> 8), uint8_t(sequence)})
          ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kClients * kRequests);
}

TEST(SimUdp, StopsAndStartsAgainOnTheSameAddress) {
  LoopbackSimulator sim;
  ASSERT_TRUE(sim.Start());
  platform::Ipv4Endpoint where = sim.endpoint();
  // The front end is restarted directly on the old address, showing it can be bound again straight
  // after Stop.
  sim.Stop();
  EXPECT_FALSE(sim.frontend().running());
  UdpFrontEndOptions options;
  options.address = where.address;
  std::string error;
  ASSERT_TRUE(sim.frontend().Start(options, &error)) << error;
  UdpClient client;
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 4)), where));
  EXPECT_EQ(Reply(client).sequence, 4);
}

TEST(SimUdp, AnAddressInUseIsRefusedCleanly) {
  platform::UdpSocket holder;
  // A socket holding a free loopback address makes the front end's bind on it fail.
  uint32_t taken = BindFreeLoopback(&holder);
  ASSERT_NE(taken, 0u);
  auto controller = std::make_shared<Controller>();
  UdpFrontEnd frontend(controller, nullptr);
  UdpFrontEndOptions options;
  options.address = taken;
  std::string error;
  EXPECT_FALSE(frontend.Start(options, &error));
  // The error text must name the bind failure, and the front end must not be left running.
  EXPECT_NE(error.find("cannot bind"), std::string::npos) << error;
  EXPECT_FALSE(frontend.running());
}

// --- the program ---

TEST(SimProgram, VerboseLogsEachExchangeAndStopsCleanlyOnSigterm) {
  SimulatorProcess sim;
  std::string error;
  // The first request is dropped and only logged, the second is answered with unit 7 and 3 axes.
  ASSERT_TRUE(sim.Start({"--verbose", "--drop-first", "1", "--axes", "3", "--unit", "7"}, &error)) << error;
  UdpClient client;
  Bytes request = TcpFrame(CommandPdu(commands::kCmdGetSysSpecification, 77, Le32(0), 7));
  ASSERT_TRUE(client.Send(request, sim.endpoint()));
  ASSERT_TRUE(sim.WaitForOutput("-> dropped"));
  ASSERT_TRUE(client.Send(request, sim.endpoint()));
  ParsedFrame r = Reply(client);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.unit, 7);
  // Bytes 4 and 5 of the specification reply hold the axis count set by --axes.
  EXPECT_EQ(LoadLe16(&r.message_data[4]), 3);
  EXPECT_TRUE(sim.WaitForOutput("unit 7 cmd 109 seq 77 len 10 -> status 0, 78 bytes"));
  // Stop must yield exit status 0. The summary counts two datagrams in but one out, because the
  // dropped request got no reply.
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_NE(sim.output().find("korvan-sim: stopped; 2 datagrams in, 1 out"), std::string::npos) << sim.output();
}

TEST(SimProgram, FaultsFromTheCommandLine) {
  SimulatorProcess sim;
  std::string error;
  // With no value, --other-port sends every reply from the other port. The joined-after text push
  // follows the reply in the same datagram, with a NUL appended to its text.
  ASSERT_TRUE(sim.Start({"--other-port", "--push-text=hi", "--push-placement=joined-after"}, &error)) << error;
  UdpClient client;
  ASSERT_TRUE(client.Send(TcpFrame(CommandPdu(commands::kCmdGetState, 1)), sim.endpoint()));
  platform::Ipv4Endpoint from;
  std::optional<Bytes> d = client.Receive(kWait, &from);
  ASSERT_TRUE(d);
  EXPECT_NE(from.port, 502);
  std::vector<Bytes> frames = SplitTcpFrames(*d);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(ParseTcpFrame(frames[0]).function, 0x48);
  EXPECT_EQ(ParseTcpFrame(frames[1]).message_data, (Bytes{'h', 'i', 0}));
}

// Runs the built program to completion with args as one string, stores its exit status and returns
// its output.
std::string RunProgram(const std::string& args, int* status) {
  testsupport::ProgramRun run = testsupport::RunProgram(SimulatorProcess::BuiltProgramPath(), args);
  *status = run.status;
  return run.output;
}

TEST(SimProgram, HelpDocumentsEveryOptionAndBadOptionsAreRefused) {
  int status = -1;
  std::string help = RunProgram("--help", &status);
  EXPECT_EQ(status, 0);
  // Only these options must appear in the help text. A bad value and an unknown option must each
  // give a nonzero status and a message naming them.
  for (const char* option : {"--address", "--port", "--unit", "--axes", "--spec-field", "--spec-hex", "--spec-length",
                             "--seed", "--drop-first", "--drop", "--drop-replies", "--duplicate", "--delay",
                             "--other-port", "--silent", "--silent-from", "--push-text", "--push-placement",
                             "--push-every", "--verbose", "--coils", "--registers"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  std::string bad = RunProgram("--drop 1.5", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(bad.find("bad value \"1.5\" for --drop"), std::string::npos) << bad;
  bad = RunProgram("--no-such-thing", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(bad.find("unknown option --no-such-thing"), std::string::npos) << bad;
}

}  // namespace
