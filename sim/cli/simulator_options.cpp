/*
 * Turns command-line words into a SimulatorOptions and carries them into a controller. A static
 * table pairs each option name with its value kind, help text and an apply function that checks
 * the text and stores it. ParseSimulatorOptions looks each word up in that table, applies it to a
 * fresh SimulatorOptions and then derives dependent settings. SimulatorUsage prints the same table
 * as help text. ApplyTo copies the parsed settings into a Controller's state inside WithState, and
 * OpenStore points its storage at a directory when --store was given.
 */
#include "sim/cli/simulator_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "platform/udp_socket.h"

namespace korvan::sim {
namespace {

// Accepts decimal, or hex after "0x"/"0X", and the whole text must be consumed. "0x1F" gives 31,
// while "12abc", "+5" and a bare "0x" (parsed as decimal) fail. min and max are both inclusive.
bool ParseUnsigned(const std::string& text, uint64_t min, uint64_t max, uint64_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  int base = 10;
  const char* begin = text.c_str();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    begin += 2;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(begin, text.c_str() + text.size(), value, base);
  if (ec != std::errc() || end != text.c_str() + text.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// The range test is written negated so that a NaN, which from_chars can produce, fails it. "0.25"
// and "1e0" pass; "1.5" and "" fail.
bool ParseFraction(const std::string& text, double* out) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.c_str(), text.c_str() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.c_str() + text.size() || !(value >= 0.0 && value <= 1.0))
    return false;
  *out = value;
  return true;
}

// Spaces and colons are dropped first, so "de:ad be ef" gives four bytes. An odd digit count
// fails. `out` is cleared before parsing, so a failure can leave it partly filled.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != ':') digits += c;
  if (digits.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    uint8_t byte = 0;
    // Each pair of digits is parsed on its own and must use both characters.
    auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != digits.data() + i + 2) return false;
    out->push_back(byte);
  }
  return true;
}

// kNone is a bare flag. kRequired takes "=VALUE" or the next word. kOptional takes a value only in
// the "=VALUE" form and otherwise gets an empty string.
enum class Value { kNone, kRequired, kOptional };

// One command-line option and how it is shown in the help and applied.
struct Option {
  const char* name;
  Value value;
  const char* argument;  // shown in the help
  const char* help;
  // Stores the value; false when it is malformed or out of range.
  std::function<bool(const std::string&, SimulatorOptions&)> apply;
};

// Builds an apply function for an unsigned option. The range check comes before the cast to T, so
// a value outside [min, max] is refused rather than wrapped.
template <class T>
std::function<bool(const std::string&, SimulatorOptions&)> Number(uint64_t min, uint64_t max,
                                                                  std::function<void(SimulatorOptions&, T)> store) {
  return [=](const std::string& text, SimulatorOptions& o) {
    uint64_t v = 0;
    if (!ParseUnsigned(text, min, max, &v)) return false;
    store(o, static_cast<T>(v));
    return true;
  };
}

// Builds an apply function for a fraction option that stores a value from 0 to 1.
std::function<bool(const std::string&, SimulatorOptions&)> Fraction(std::function<void(SimulatorOptions&, double)> store) {
  return [=](const std::string& text, SimulatorOptions& o) {
    double v = 0;
    if (!ParseFraction(text, &v)) return false;
    store(o, v);
    return true;
  };
}

// The table is built once, on first use. Its order is the order of the help text.
const std::vector<Option>& Options() {
  static const std::vector<Option> options = {
      {"help", Value::kNone, "", "show this text and exit", [](const std::string&, SimulatorOptions& o) {
         o.help = true;
         return true;
       }},
      {"verbose", Value::kNone, "", "log one line per request and what became of it",
       [](const std::string&, SimulatorOptions& o) {
         o.verbose = true;
         return true;
       }},
      {"stop-with-parent", Value::kNone, "", "end when the process that started it ends",
       [](const std::string&, SimulatorOptions& o) {
         o.stop_with_parent = true;
         return true;
       }},
      {"stop-at-end-of-input", Value::kNone, "",
       "end when its standard input ends (the starter closes its end of a pipe; also where a parent's end "
       "cannot be seen, as from a Windows program under Wine)",
       [](const std::string&, SimulatorOptions& o) {
         o.stop_at_end_of_input = true;
         return true;
       }},
      {"stop-with-process", Value::kRequired, "PID",
       "end when process PID ends (what a Windows program under Wine gives for itself: Wine detaches the Linux "
       "programs it starts, which then see no parent end and get no input)",
       Number<uint32_t>(1, 0x7FFFFFFF, [](SimulatorOptions& o, uint32_t v) { o.stop_with_process = v; })},
      {"stop-when-gone", Value::kRequired, "FILE", "end when FILE no longer exists",
       [](const std::string& v, SimulatorOptions& o) {
         o.stop_when_gone = v;
         // The empty value is stored before it is refused. The failed parse then discards the
         // whole result anyway.
         return !v.empty();
       }},
      {"output", Value::kRequired, "FILE", "print to FILE (appended) instead of standard output and error",
       [](const std::string& v, SimulatorOptions& o) {
         o.output = v;
         return !v.empty();
       }},
      // Network.
      {"address", Value::kRequired, "A.B.C.D", "IPv4 address to listen on (default 127.0.0.1)",
       [](const std::string& v, SimulatorOptions& o) { return platform::ParseIpv4(v, &o.address); }},
      {"port", Value::kRequired, "N", "UDP port (default 502)",
       Number<uint16_t>(1, 65535, [](SimulatorOptions& o, uint16_t v) { o.port = v; })},
      // Serial line.
      {"serial", Value::kNone, "", "on a serial line instead: a pseudo-terminal, RTU framing",
       [](const std::string&, SimulatorOptions& o) {
         o.serial = true;
         return true;
       }},
      {"link", Value::kRequired, "PATH",
       "serial: also reachable as PATH, a symbolic link to the line's device made at start and removed at the "
       "end (e.g. a Wine prefix's dosdevices/com5, for a Windows program's COM5)",
       [](const std::string& v, SimulatorOptions& o) {
         o.link = v;
         return !v.empty();
       }},
      {"baud", Value::kRequired, "N", "the serial line's baud rate (default 38400)",
       Number<uint32_t>(1, 100000000, [](SimulatorOptions& o, uint32_t v) { o.line.baud = v; })},
      {"parity", Value::kRequired, "P", "the serial line's parity: none, odd, even, mark or space (default none)",
       [](const std::string& v, SimulatorOptions& o) {
         // The position in this list is what gets stored: none 0, odd 1, even 2, mark 3, space 4.
         static const char* const kNames[] = {"none", "odd", "even", "mark", "space"};
         for (uint8_t i = 0; i < 5; ++i)
           if (v == kNames[i]) {
             o.line.parity = i;
             return true;
           }
         return false;
       }},
      {"stop-bits", Value::kRequired, "N", "the serial line's stop bits: 1 or 2 (default 1)",
       [](const std::string& v, SimulatorOptions& o) {
         if (v != "1" && v != "2") return false;
         // Only the exact words "1" and "2" are accepted.
         o.line.stop_bits = v == "1" ? platform::kStopBitsOne : platform::kStopBitsTwo;
         return true;
       }},
      {"no-search-reply", Value::kNone, "", "do not answer search probes (\"Get IPAddr\")",
       [](const std::string&, SimulatorOptions& o) {
         o.search_reply = false;
         return true;
       }},
      {"search-delay", Value::kRequired, "MS", "answer search probes this late",
       Number<uint32_t>(0, 600000, [](SimulatorOptions& o, uint32_t v) { o.search_delay_ms = v; })},
      {"unit", Value::kRequired, "N", "unit identifier answered besides 0xFE (1-255, default 254)",
       Number<uint8_t>(1, 255, [](SimulatorOptions& o, uint8_t v) { o.controller.unit = v; })},
      // Controller model.
      {"axes", Value::kRequired, "N", "axis count in the controller specification (default 8)",
       Number<uint16_t>(0, 65535, [](SimulatorOptions& o, uint16_t v) { o.axes = v; })},
      {"spec-hex", Value::kRequired, "HEX", "all 60 specification bytes in hex (before --spec-field and --axes)",
       [](const std::string& v, SimulatorOptions& o) {
         // Exactly 60 bytes must remain once separators are removed.
         std::vector<uint8_t> bytes;
         if (!ParseHex(v, &bytes) || bytes.size() != 60) return false;
         std::array<uint8_t, 60> spec{};
         std::copy(bytes.begin(), bytes.end(), spec.begin());
         o.specification = spec;
         return true;
       }},
      {"spec-field", Value::kRequired, "OFFSET:WIDTH=VALUE",
       "one specification field, width 1, 2 or 4 bytes, little-endian; repeatable",
       [](const std::string& v, SimulatorOptions& o) {
         // "8:2=0x1234" gives offset 8, width 2 and value 0x1234. Width 3 is refused, and so is
         // any field running past byte 59, such as "59:2=0". The value must fit the width: at
         // width 4 the limit is 2^32-1, a shift that is still valid on 64 bits.
         size_t colon = v.find(':'), equals = v.find('=');
         // The '=' must come after the ':', so text such as "a=b:c" is refused.
         if (colon == std::string::npos || equals == std::string::npos || equals < colon) return false;
         uint64_t offset = 0, width = 0, value = 0;
         if (!ParseUnsigned(v.substr(0, colon), 0, 59, &offset) ||
             !ParseUnsigned(v.substr(colon + 1, equals - colon - 1), 1, 4, &width) || width == 3 ||
             offset + width > 60 || !ParseUnsigned(v.substr(equals + 1), 0, (uint64_t{1} << (8 * width)) - 1, &value))
           return false;
         // Fields are kept in command-line order. ApplyTo writes them after the --spec-hex bytes
         // and before --axes, whatever order the options came in.
         o.specification_fields.push_back(
             {static_cast<uint32_t>(offset), static_cast<uint32_t>(width), static_cast<uint32_t>(value)});
         return true;
       }},
      {"spec-length", Value::kRequired, "N", "data bytes in the SysSpecification reply, 0-60 (default 60)",
       Number<uint32_t>(0, 60, [](SimulatorOptions& o, uint32_t v) { o.specification_length = v; })},
      {"state", Value::kRequired, "N", "controller state that command 1 reports (default 0)",
       Number<uint8_t>(0, 255, [](SimulatorOptions& o, uint8_t v) { o.run_state = v; })},
      {"stopped-task", Value::kRequired, "N", "task number that command 1 reports (default 0)",
       Number<uint8_t>(0, 255, [](SimulatorOptions& o, uint8_t v) { o.stopped_task = v; })},
      {"coils", Value::kRequired, "N", "coils in the Modbus coil area (default 4096, at most 65536)",
       Number<uint32_t>(0, 65536, [](SimulatorOptions& o, uint32_t v) { o.controller.coil_count = v; })},
      {"registers", Value::kRequired, "N", "holding registers (default 4096, at most 65536)",
       Number<uint32_t>(0, 65536, [](SimulatorOptions& o, uint32_t v) { o.controller.register_count = v; })},
      // Command line and I/O.
      {"line-space", Value::kRequired, "N", "bytes of the command input buffer, 1-2030 (default 64)",
       Number<uint32_t>(1, 2030, [](SimulatorOptions& o, uint32_t v) { o.command_line.input_space = v; })},
      {"execute-delay", Value::kRequired, "MS", "time from taking a command line to running it (default 0)",
       Number<uint32_t>(0, 600000, [](SimulatorOptions& o, uint32_t v) { o.command_line.execute_delay_ms = v; })},
      {"output-piece", Value::kRequired, "N", "most output bytes one read returns, 1-2029 (default 512)",
       Number<uint32_t>(1, 2029, [](SimulatorOptions& o, uint32_t v) { o.command_line.output_piece = v; })},
      {"input", Value::kRequired, "N", "switch digital input N (0-1023) on; repeatable",
       Number<uint32_t>(0, ControllerIo::kDigitalCount - 1,
                        [](SimulatorOptions& o, uint32_t v) { o.inputs_on.push_back(v); })},
      {"ain", Value::kRequired, "N=VALUE", "analog input N (0-63) reads VALUE; repeatable",
       [](const std::string& v, SimulatorOptions& o) {
         // The channel may be decimal or hex. The value is parsed as a double and narrowed to
         // float when stored.
         const size_t equals = v.find('=');
         uint64_t channel = 0;
         double value = 0;
         if (equals == std::string::npos ||
             !ParseUnsigned(v.substr(0, equals), 0, ControllerIo::kAnalogCount - 1, &channel))
           return false;
         const std::string number = v.substr(equals + 1);
         auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
         if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return false;
         o.analog_inputs.emplace_back(static_cast<uint32_t>(channel), static_cast<float>(value));
         return true;
       }},
      {"move", Value::kRequired, "AXIS=SPEED", "axis AXIS (0-63) moves SPEED units per second; repeatable",
       [](const std::string& v, SimulatorOptions& o) {
         // The speed must be finite, so "inf" and "nan" are refused.
         const size_t equals = v.find('=');
         uint64_t axis = 0;
         double speed = 0;
         if (equals == std::string::npos || !ParseUnsigned(v.substr(0, equals), 0, ControllerIo::kAxisCount - 1, &axis))
           return false;
         const std::string number = v.substr(equals + 1);
         auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), speed);
         if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(speed))
           return false;
         o.axis_speeds.emplace_back(static_cast<uint32_t>(axis), speed);
         return true;
       }},
      // Block transfers.
      {"transfer-block", Value::kRequired, "N", "largest download block offered, 32-2000 (default 1024)",
       Number<uint16_t>(32, 2000, [](SimulatorOptions& o, uint16_t v) { o.transfer_block = v; })},
      {"transfer-window", Value::kRequired, "N", "download blocks per acknowledgement offered (default 10)",
       Number<uint16_t>(0, 65535, [](SimulatorOptions& o, uint16_t v) { o.transfer_window = v; })},
      {"show-packages", Value::kNone, "", "list every program package received, with its members",
       [](const std::string&, SimulatorOptions& o) {
         o.show_packages = true;
         return true;
       }},
      // Storage.
      {"store", Value::kRequired, "DIR",
       "keep 3Files, controller files, flash blocks, RAM files, firmware and the log as files under DIR "
       "(3files/, files/, flash/, ram/, firmware/, log); default: in memory",
       [](const std::string& v, SimulatorOptions& o) {
         if (v.empty()) return false;
         o.store = v;
         return true;
       }},
      {"ram-space", Value::kRequired, "N", "bytes of the RAM file area (default 1048576)",
       Number<uint32_t>(0, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.ram_space = v; })},
      {"hard-id", Value::kRequired, "N", "hardware identifier that firmware must name (default 0x4B560001)",
       Number<uint32_t>(0, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.hardware_id = v; })},
      {"no-firmware-check", Value::kNone, "", "answer the firmware check (command 199) as unknown (3205)",
       [](const std::string&, SimulatorOptions& o) {
         o.firmware_check = false;
         return true;
       }},
      // Faults.
      {"seed", Value::kRequired, "N", "seed of every random fault decision (default 1)",
       Number<uint64_t>(0, UINT64_MAX, [](SimulatorOptions& o, uint64_t v) { o.faults.seed = v; })},
      {"drop-first", Value::kRequired, "K", "the first K requests never reach the controller",
       Number<uint32_t>(0, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.faults.drop_first = v; })},
      {"drop", Value::kRequired, "P", "fraction (0-1) of requests that never reach the controller",
       Fraction([](SimulatorOptions& o, double v) { o.faults.drop_fraction = v; })},
      {"drop-replies", Value::kRequired, "P", "fraction of replies lost after the controller acted",
       Fraction([](SimulatorOptions& o, double v) { o.faults.drop_reply_fraction = v; })},
      {"duplicate", Value::kRequired, "P", "fraction of replies sent twice",
       Fraction([](SimulatorOptions& o, double v) { o.faults.duplicate_fraction = v; })},
      {"delay", Value::kRequired, "MS", "hold every reply back this long (serial: a slow controller)",
       Number<uint32_t>(0, 600000, [](SimulatorOptions& o, uint32_t v) { o.faults.delay_ms = v; })},
      {"delay-jitter", Value::kRequired, "MS", "plus a random 0 to MS more per reply (replies may overtake)",
       Number<uint32_t>(0, 600000, [](SimulatorOptions& o, uint32_t v) { o.faults.delay_jitter_ms = v; })},
      {"other-port", Value::kOptional, "P", "send a fraction P of replies (default all) from a second port",
       [](const std::string& v, SimulatorOptions& o) {
         // A bare --other-port reaches here with an empty value and means every reply. Because the
         // value is optional, a following word is never taken as its value.
         if (v.empty()) {
           o.faults.other_port_fraction = 1.0;
           return true;
         }
         // ParseFraction only writes the fraction when it succeeds.
         return ParseFraction(v, &o.faults.other_port_fraction);
       }},
      // Serial line faults.
      {"lose-bytes", Value::kRequired, "P", "serial: fraction of replies that lose one byte",
       Fraction([](SimulatorOptions& o, double v) { o.faults.lose_byte_fraction = v; })},
      {"lose-bytes-first", Value::kRequired, "K", "serial: the first K replies lose one byte",
       Number<uint32_t>(0, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.faults.lose_byte_first = v; })},
      {"bad-crc", Value::kRequired, "P", "serial: fraction of replies sent with a wrong CRC",
       Fraction([](SimulatorOptions& o, double v) { o.faults.corrupt_crc_fraction = v; })},
      {"bad-crc-first", Value::kRequired, "K", "serial: the first K replies go with a wrong CRC",
       Number<uint32_t>(0, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.faults.corrupt_crc_first = v; })},
      {"noise", Value::kRequired, "N", "serial: N random bytes before every reply (never a frame start)",
       Number<uint32_t>(0, 4096, [](SimulatorOptions& o, uint32_t v) { o.faults.noise_bytes = v; })},
      {"trickle", Value::kRequired, "MS", "serial: send replies one byte at a time, MS ms apart",
       Number<uint32_t>(1, 10000, [](SimulatorOptions& o, uint32_t v) { o.faults.trickle_ms = v; })},
      {"silent", Value::kNone, "", "answer nothing at all", [](const std::string&, SimulatorOptions& o) {
         o.faults.silent = true;
         return true;
       }},
      {"silent-from", Value::kRequired, "N", "go silent from the N-th request on (counted from 1)",
       Number<uint32_t>(1, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.faults.silent_from = v; })},
      {"silent-requests", Value::kRequired, "M", "... and come back after M ignored requests",
       Number<uint32_t>(1, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.faults.silent_requests = v; })},
      {"silent-ms", Value::kRequired, "T", "... or T ms after the first ignored one (neither: silent for good)",
       Number<uint32_t>(1, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.faults.silent_ms = v; })},
      // Pushes.
      {"push-type", Value::kRequired, "N", "push message type (default 400, print output; 399 cyclic data)",
       Number<uint16_t>(0, 65535, [](SimulatorOptions& o, uint16_t v) { o.push.type = v; })},
      {"push-value", Value::kRequired, "N", "the push message's 32-bit value (default 0)",
       Number<uint32_t>(0, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.push.value = v; })},
      {"push-text", Value::kRequired, "TEXT", "push payload: the text and its zero",
       [](const std::string& v, SimulatorOptions& o) {
         // The payload is the text bytes plus a terminating zero, so "hi" gives three bytes.
         o.push.payload.assign(v.begin(), v.end());
         o.push.payload.push_back(0);
         return true;
       }},
      {"push-hex", Value::kRequired, "HEX", "push payload bytes in hex",
       [](const std::string& v, SimulatorOptions& o) { return ParseHex(v, &o.push.payload); }},
      {"push-sequence", Value::kRequired, "N", "fixed push sequence number (default: counting up)",
       Number<uint16_t>(0, 65535, [](SimulatorOptions& o, uint16_t v) { o.push.sequence = v; })},
      {"push-placement", Value::kRequired, "WHERE",
       "send the push with replies: before, after, joined-before or joined-after (same datagram)",
       [](const std::string& v, SimulatorOptions& o) {
         // Only this option sets push_with_replies. ParseSimulatorOptions uses that flag, after
         // all words are read, to append the finished push to the fault list. The other --push-*
         // options may therefore come before or after it.
         if (v == "before") o.push.placement = PushPlacement::kBefore;
         else if (v == "after") o.push.placement = PushPlacement::kAfter;
         else if (v == "joined-before") o.push.placement = PushPlacement::kJoinedBefore;
         else if (v == "joined-after") o.push.placement = PushPlacement::kJoinedAfter;
         else return false;
         o.push_with_replies = true;
         return true;
       }},
      {"push-count", Value::kRequired, "N", "with how many replies (default 1; 0: every one)",
       Number<uint32_t>(0, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.push.count = v; })},
      {"push-command", Value::kRequired, "N", "only with replies to this command number",
       Number<uint16_t>(0, 65535, [](SimulatorOptions& o, uint16_t v) { o.push.command = v; })},
      {"push-every", Value::kRequired, "MS", "send the push unasked to the latest sender every MS ms",
       Number<uint32_t>(1, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.push_every_ms = v; })},
      // The controller's own pushes: cyclic upload and auto-upload.
      {"auto-text", Value::kRequired, "TEXT",
       "while a host has auto-upload on (IFAUTOUP_PORT=1), send it TEXT and a line end (type 400) every --auto-every ms",
       [](const std::string& v, SimulatorOptions& o) {
         // The line end is added here, so --auto-text=ok stores "ok\n".
         o.auto_text = v + "\n";
         return true;
       }},
      {"auto-every", Value::kRequired, "MS", "... this often (default 1000 once --auto-text is given)",
       Number<uint32_t>(1, 3600000, [](SimulatorOptions& o, uint32_t v) { o.auto_every_ms = v; })},
      {"auto-value", Value::kRequired, "N", "... with this 32-bit value (default 0)",
       Number<uint32_t>(0, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.auto_value = v; })},
      {"push-repeat", Value::kRequired, "N", "every N-th push of the controller's own goes out twice, same number",
       Number<uint32_t>(1, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.push_repeat_every = v; })},
      {"push-skip", Value::kRequired, "N", "every N-th push of the controller's own skips a sequence number",
       Number<uint32_t>(1, UINT32_MAX, [](SimulatorOptions& o, uint32_t v) { o.push_skip_every = v; })},
      {"push-join", Value::kNone, "", "the controller's own pushes ride only in the datagrams of replies",
       [](const std::string&, SimulatorOptions& o) {
         o.faults.join_pushes = true;
         return true;
       }},
      {"cycle-lie", Value::kRequired, "WHAT",
       "cyclic-upload layouts lie: total (one byte more than the data) or counts (65535 values each)",
       [](const std::string& v, SimulatorOptions& o) {
         // Only "total" and "counts" are accepted.
         if (v == "total") o.cycle_lie = LayoutLie::kTotal;
         else if (v == "counts") o.cycle_lie = LayoutLie::kCounts;
         else return false;
         return true;
       }},
  };
  return options;
}

}  // namespace

// Options held as optionals override the controller's values only when they were given. run_state,
// stopped_task, the command-line settings, push numbering, the cycle lie and the firmware check
// are always written. The specification bytes from --spec-hex come first, then each --spec-field,
// then --axes, so a later step wins over an earlier one.
void SimulatorOptions::ApplyTo(Controller& target) const {
  target.WithState([this](ControllerState& state) {
    if (specification) state.specification.bytes() = *specification;
    for (const SpecificationField& f : specification_fields) state.specification.SetField(f.offset, f.width, f.value);
    if (axes) state.specification.SetAxes(*axes);
    if (specification_length) state.specification_length = *specification_length;
    state.run_state = run_state;
    state.stopped_task = stopped_task;
    if (transfer_block) state.blocks.settings.largest_block = *transfer_block;
    if (transfer_window) state.blocks.settings.window = *transfer_window;
    state.command_line.settings = command_line;
    // Listed inputs are switched on; no input is switched off here.
    for (uint32_t i : inputs_on) state.memory.io.set_input(i, true);
    for (const auto& [channel, value] : analog_inputs) state.memory.io.set_ain(channel, value);
    for (const auto& [axis, speed] : axis_speeds) state.memory.io.axis(axis).speed = speed;
    state.push_numbering.repeat_every = push_repeat_every;
    state.push_numbering.skip_every = push_skip_every;
    state.cycle_upload.lie = cycle_lie;
    if (!auto_text.empty()) {
      state.auto_upload.timer_text = auto_text;
      // auto_every_ms is 0 only when --auto-every was not given, since its parse starts at 1. 0
      // therefore falls back to 1000 ms.
      state.auto_upload.timer_ms = auto_every_ms != 0 ? auto_every_ms : 1000;
      state.auto_upload.timer_value = auto_value;
    }
    if (ram_space) state.storage.ram_capacity = *ram_space;
    if (hardware_id) state.storage.firmware_state.hardware_id = *hardware_id;
    state.storage.firmware_state.check_supported = firmware_check;
  });
}

// Without --store, nothing is opened and the call succeeds. Otherwise the result and any error
// text come from UseDirectory.
bool SimulatorOptions::OpenStore(Controller& target, std::string* error) const {
  if (store.empty()) return true;
  return target.WithState([&](ControllerState& state) { return state.storage.UseDirectory(store, error); });
}

// All words are applied to a local SimulatorOptions, and `*options` is replaced only when every
// word and the final checks pass. On failure it is unchanged and `*error` says why.
bool ParseSimulatorOptions(const std::vector<std::string>& args, SimulatorOptions* options, std::string* error) {
  SimulatorOptions parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.rfind("--", 0) != 0) {
      *error = "unexpected argument \"" + word + "\"";
      return false;
    }
    std::string name = word.substr(2), value;
    bool has_value = false;
    // The name is split at the first '=', so "--port=" counts as an empty value and later fails as
    // a bad number.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const Option* option = nullptr;
    // The search runs over the whole table, so if two entries shared a name the later one would be
    // used.
    for (const Option& o : Options())
      if (name == o.name) option = &o;
    if (!option) {
      *error = "unknown option --" + name;
      return false;
    }
    if (option->value == Value::kNone && has_value) {
      *error = "--" + name + " takes no value";
      return false;
    }
    if (option->value == Value::kRequired && !has_value) {
      if (i + 1 >= args.size()) {
        *error = "--" + name + " needs a value";
        return false;
      }
      // The next word is taken as the value even if it starts with "--". For example, "--output
      // --verbose" makes "--verbose" the output file.
      value = args[++i];
    }
    if (!option->apply(value, parsed)) {
      *error = "bad value \"" + value + "\" for --" + name;
      return false;
    }
  }
  // The push is added once, after all words, so it holds every --push-* setting no matter where
  // --push-placement appeared.
  if (parsed.push_with_replies) parsed.faults.pushes.push_back(parsed.push);
  // --serial forces RTU framing on the controller settings.
  if (parsed.serial) parsed.controller.framing = Framing::kRtu;
  // Checked after all words are read, so --link and --serial may appear in either order.
  if (!parsed.link.empty() && !parsed.serial) {
    *error = "--link names a serial line's device: it needs --serial";
    return false;
  }
  *options = std::move(parsed);
  return true;
}

// Each option's head is padded to 30 columns before its help text. "  --port N" is padded, while "
// --spec-field OFFSET:WIDTH=VALUE" (33 characters) gets its help on the next line, indented 30
// spaces.
std::string SimulatorUsage() {
  std::string text =
      "Usage: korvan-sim [OPTION]...\n"
      "A simulated motion controller on UDP: Modbus TCP frames in datagrams, command\n"
      "messages (function 0x48), push messages (0x49), coils and holding registers.\n"
      "Each datagram is answered to its sender. With --serial it sits on a serial\n"
      "line instead: it prints the device of a new pseudo-terminal, which a host opens\n"
      "as its serial port, and speaks Modbus RTU there. Runs until SIGINT or SIGTERM.\n"
      "Options take their value as --name VALUE or --name=VALUE; numbers may be\n"
      "given in hex as 0x....\n\n";
  for (const Option& o : Options()) {
    std::string head = std::string("  --") + o.name;
    if (o.value == Value::kRequired) head += std::string(" ") + o.argument;
    // An optional value is shown as "[=P]", because it can only be given in that form.
    if (o.value == Value::kOptional) head += std::string("[=") + o.argument + "]";
    if (head.size() < 30)
      head.resize(30, ' ');
    else
      head += "\n" + std::string(30, ' ');
    text += head + o.help + "\n";
  }
  text +=
      "\nFault decisions are drawn from the seed, so the same seed and the same traffic\n"
      "give the same run. Statistics are printed when the simulator stops.\n";
  return text;
}

}  // namespace korvan::sim
