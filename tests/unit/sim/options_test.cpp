// The simulator's command line.
#include <gtest/gtest.h>

#include "sim/cli/simulator_options.h"
#include "sim/controller/state.h"

using namespace korvan::sim;

namespace {

// Checks the simulator's option parser. Each test builds an argument list and runs it through
// ParseSimulatorOptions using this Parse helper. It then inspects either the resulting
// SimulatorOptions fields or, after ApplyTo, a Controller's state read inside WithState. Address,
// port, faults, pushes and the serial line can be read straight off the options. The
// specification, run state, command-line settings and I/O are checked only once ApplyTo has copied
// them into a Controller. When parsing fails, Parse records a test failure carrying the parser's
// message but still returns the options it has, so later expectations may fail as well. The last
// test feeds lists that must be refused, each with a non-empty error text.
SimulatorOptions Parse(const std::vector<std::string>& args) {
  SimulatorOptions o;
  std::string error;
  EXPECT_TRUE(ParseSimulatorOptions(args, &o, &error)) << error;
  return o;
}

TEST(SimOptions, ValuesReachTheirSettings) {
  // Values appear both as separate words and in --name=value form, and numbers are given both in
  // hex (0x11, 0xDEADBEEF) and in decimal, so every spelling the parser takes is exercised in one
  // call.
  SimulatorOptions o = Parse({"--address", "127.3.4.5", "--port=1502", "--unit", "0x11", "--axes=12",
                              "--spec-field", "12:4=0xDEADBEEF", "--spec-field=54:1=9", "--spec-length", "58",
                              "--state", "2", "--stopped-task", "4", "--coils", "100", "--registers", "200",
                              "--seed", "77", "--drop-first", "2", "--drop", "0.25", "--drop-replies=0.5",
                              "--duplicate", "1", "--delay", "30", "--delay-jitter", "10", "--other-port=0.5",
                              "--silent-from", "10", "--silent-requests", "3", "--silent-ms", "500",
                              "--push-type", "399", "--push-hex", "02 0a0b", "--push-value", "5",
                              "--push-placement", "joined-after", "--push-count", "0", "--push-command", "1",
                              "--push-every", "1000", "--verbose", "--stop-with-parent", "--line-space", "16",
                              "--execute-delay=40", "--output-piece", "7", "--input", "3", "--input=1023",
                              "--ain", "2=-1.25", "--search-delay", "250",
                              "--stop-at-end-of-input"});
  EXPECT_EQ(o.address, 0x7F030405u);
  EXPECT_EQ(o.port, 1502);
  EXPECT_EQ(o.controller.unit, 0x11);
  EXPECT_EQ(o.controller.coil_count, 100u);
  EXPECT_EQ(o.controller.register_count, 200u);
  EXPECT_EQ(o.faults.seed, 77u);
  EXPECT_EQ(o.faults.drop_first, 2u);
  EXPECT_DOUBLE_EQ(o.faults.drop_fraction, 0.25);
  EXPECT_DOUBLE_EQ(o.faults.drop_reply_fraction, 0.5);
  // --duplicate is a fraction, so the integer text 1 is read as 1.0.
  EXPECT_DOUBLE_EQ(o.faults.duplicate_fraction, 1.0);
  EXPECT_EQ(o.faults.delay_ms, 30u);
  EXPECT_EQ(o.faults.delay_jitter_ms, 10u);
  EXPECT_DOUBLE_EQ(o.faults.other_port_fraction, 0.5);
  EXPECT_EQ(o.faults.silent_from, 10u);
  EXPECT_EQ(o.faults.silent_requests, 3u);
  EXPECT_EQ(o.faults.silent_ms, 500u);
  // The separate --push-type, --push-hex, --push-value, --push-placement, --push-count and
  // --push-command options all gather into exactly one PushInjection.
  ASSERT_EQ(o.faults.pushes.size(), 1u);
  const PushInjection& p = o.faults.pushes[0];
  EXPECT_EQ(p.type, 399);
  // The hex text "02 0a0b" may have a space between byte pairs and yields three bytes: 2, 0x0A and
  // 0x0B.
  EXPECT_EQ(p.payload, (std::vector<uint8_t>{2, 0x0A, 0x0B}));
  EXPECT_EQ(p.value, 5u);
  EXPECT_EQ(p.placement, PushPlacement::kJoinedAfter);
  EXPECT_EQ(p.count, 0u);
  EXPECT_EQ(p.command, 1);
  EXPECT_EQ(o.push_every_ms, 1000u);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.stop_with_parent);
  // --search-reply was never given, so this checks that it defaults to on; the next check shows
  // --no-search-reply turning it off.
  EXPECT_TRUE(o.search_reply);
  EXPECT_EQ(o.search_delay_ms, 250u);
  EXPECT_FALSE(Parse({"--no-search-reply"}).search_reply);
  EXPECT_TRUE(o.stop_at_end_of_input);

  // Axes, spec fields, state, command-line settings and I/O are checked only after ApplyTo has
  // written them into a fresh Controller.
  Controller controller;
  o.ApplyTo(controller);
  controller.WithState([](ControllerState& s) {
    EXPECT_EQ(s.specification.axes(), 12);
    // --spec-field 12:4=0xDEADBEEF writes a 4-byte little-endian value at specification byte 12,
    // so a 32-bit little-endian load from byte 12 returns the same number.
    EXPECT_EQ(korvan::LoadLe32(&s.specification.bytes()[12]), 0xDEADBEEFu);
    // 54:1=9 is a one-byte field, so byte 54 holds 9 directly.
    EXPECT_EQ(s.specification.bytes()[54], 9);
    EXPECT_EQ(s.specification_length, 58u);
    EXPECT_EQ(s.run_state, 2);
    EXPECT_EQ(s.stopped_task, 4);
    // --line-space 16 surfaces as input_space in the command-line settings.
    EXPECT_EQ(s.command_line.settings.input_space, 16u);
    EXPECT_EQ(s.command_line.settings.execute_delay_ms, 40u);
    EXPECT_EQ(s.command_line.settings.output_piece, 7u);
    // Both --input flags take effect: inputs 3 and 1023 are set while input 4 stays off. 1023 is
    // the highest index accepted, since 1024 is refused in the malformed-values test.
    EXPECT_TRUE(s.memory.io.input(3));
    EXPECT_TRUE(s.memory.io.input(1023));
    EXPECT_FALSE(s.memory.io.input(4));
    // -1.25 is exactly representable as a float, so plain equality holds for the analog input.
    EXPECT_EQ(s.memory.io.ain(2), -1.25f);
  });
}

TEST(SimOptions, DefaultsAndTheOtherPortFlag) {
  // --other-port without a value means a fraction of 1.0, so every reply comes from the other
  // port.
  SimulatorOptions o = Parse({"--other-port"});
  EXPECT_EQ(o.address, 0x7F000001u);
  EXPECT_EQ(o.port, 502);
  EXPECT_EQ(o.controller.unit, 254);
  EXPECT_DOUBLE_EQ(o.faults.other_port_fraction, 1.0);
  EXPECT_TRUE(o.faults.pushes.empty());  // no placement: no push with replies
  // A 60-byte specification written as 120 hex digits, all of them zero except one.
  std::string hex(120, '0');
  hex[9] = '5';  // byte 4: the axis count
  // Hex digits 8 and 9 form byte 4, so setting digit 9 to '5' makes that byte 0x05, and axes()
  // reads 5 once the specification is applied.
  SimulatorOptions spec = Parse({"--spec-hex", hex});
  Controller controller;
  spec.ApplyTo(controller);
  EXPECT_EQ(controller.WithState([](ControllerState& s) { return s.specification.axes(); }), 5);
}

TEST(SimOptions, SerialLineAndItsFaults) {
  // --serial alone switches framing to RTU. Baud, parity and stop bits fill the SerialLine
  // compared below, and its 8 data bits are the default because none is given.
  SimulatorOptions o = Parse({"--serial", "--baud", "115200", "--parity", "even", "--stop-bits=2", "--noise", "12",
                              "--bad-crc", "0.5", "--bad-crc-first=3", "--lose-bytes", "0.25", "--lose-bytes-first",
                              "2", "--trickle", "5", "--link", "/tmp/prefix/dosdevices/com5"});
  EXPECT_TRUE(o.serial);
  EXPECT_EQ(o.link, "/tmp/prefix/dosdevices/com5");
  EXPECT_EQ(o.controller.framing, Framing::kRtu) << "RTU framing on a serial line";
  EXPECT_EQ(o.line, (korvan::platform::SerialLine{115200, 8, korvan::platform::kParityEven,
                                                  korvan::platform::kStopBitsTwo}));
  EXPECT_EQ(o.faults.noise_bytes, 12u);
  EXPECT_DOUBLE_EQ(o.faults.corrupt_crc_fraction, 0.5);
  EXPECT_EQ(o.faults.corrupt_crc_first, 3u);
  EXPECT_DOUBLE_EQ(o.faults.lose_byte_fraction, 0.25);
  EXPECT_EQ(o.faults.lose_byte_first, 2u);
  EXPECT_EQ(o.faults.trickle_ms, 5u);
  // Without --serial the framing stays TCP and the line keeps its default-constructed settings.
  EXPECT_EQ(Parse({}).controller.framing, Framing::kTcp);
  EXPECT_EQ(Parse({}).line, korvan::platform::SerialLine{});
}

TEST(SimOptions, TheControllersOwnPushes) {
  // --push-join is a bare flag, and --move 2=-1.5 gives axis 2 a speed of -1.5.
  SimulatorOptions o = Parse({"--auto-text", "hello", "--auto-every", "250", "--auto-value", "7", "--push-repeat",
                              "3", "--push-skip", "5", "--push-join", "--cycle-lie", "counts", "--move", "2=-1.5"});
  EXPECT_TRUE(o.faults.join_pushes);
  Controller c;
  o.ApplyTo(c);
  c.WithState([](ControllerState& s) {
    // Applying the options appends a newline to the timer text.
    EXPECT_EQ(s.auto_upload.timer_text, "hello\n");
    EXPECT_EQ(s.auto_upload.timer_ms, 250u);
    EXPECT_EQ(s.auto_upload.timer_value, 7u);
    EXPECT_FALSE(s.auto_upload.enabled);  // until a host switches it on
    EXPECT_EQ(s.push_numbering.repeat_every, 3u);
    EXPECT_EQ(s.push_numbering.skip_every, 5u);
    EXPECT_EQ(s.cycle_upload.lie, LayoutLie::kCounts);
    EXPECT_EQ(s.memory.io.axis(2).speed, -1.5);
  });
  // A second controller shows that --auto-text alone falls back to a 1000 ms timer.
  Controller plain;
  Parse({"--auto-text", "x"}).ApplyTo(plain);
  EXPECT_EQ(plain.WithState([](ControllerState& s) { return s.auto_upload.timer_ms; }), 1000u);
}

TEST(SimOptions, MalformedOrOutOfRangeValuesAreRefused) {
  // Each entry is a whole argument list that must be refused on its own. The refusals cover
  // numbers out of range (unit 0 and 256, port 0, fractions above 1 or below 0, input 1024, analog
  // or move index 64), and text after a number such as "12ms". They also cover spec fields that
  // run past the 60 bytes a 120-digit --spec-hex holds (58 + 4 = 62), a field width of 3, and a
  // value too big for one byte. Values given to bare flags, a missing value, unknown or stray
  // words, and the listed --link values are refused too.
  const std::vector<std::vector<std::string>> bad = {
      {"--unit", "0"},          {"--unit", "256"},         {"--port", "0"},
      {"--port", "-1"},         {"--address", "host.lan"}, {"--drop", "1.5"},
      {"--drop", "-0.1"},       {"--drop", "x"},           {"--delay", "12ms"},
      {"--spec-field", "58:4=1"}, {"--spec-field", "0:3=1"}, {"--spec-field", "0:1=256"},
      {"--spec-hex", "00"},     {"--spec-length", "61"},   {"--push-placement", "inside"},
      {"--push-hex", "abc"},    {"--verbose=1"},           {"--axes"},
      {"--bogus"},              {"stray"},                 {"--line-space", "0"},
      {"--output-piece", "2030"}, {"--input", "1024"},     {"--ain", "64=1"},
      {"--ain", "1"},           {"--ain", "1=x"},          {"--baud", "0"},
      {"--parity", "E"},        {"--stop-bits", "1.5"},    {"--serial=1"},
      {"--noise", "5000"},      {"--bad-crc", "2"},        {"--trickle", "0"},
      {"--search-delay", "soon"}, {"--no-search-reply=1"},
      {"--cycle-lie", "sizes"}, {"--push-repeat", "0"},    {"--auto-every", "0"},
      {"--push-join=1"},        {"--move", "64=1"},         {"--move", "1"},
      {"--move", "1=fast"},
      {"--link", "/tmp/com5"},  {"--serial", "--link="},
  };
  for (const auto& args : bad) {
    // A fresh SimulatorOptions for each list, so nothing set by one case carries into the next.
    SimulatorOptions o;
    std::string error;
    EXPECT_FALSE(ParseSimulatorOptions(args, &o, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

}  // namespace
