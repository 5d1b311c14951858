// kvn: talks to a controller through the library's public C interface.
//
//   kvn info ADDRESS               open, print the controller specification, close
//   kvn cmd ADDRESS NUMBER [HEX]   send command NUMBER with argument bytes HEX,
//                                  print the reply's status and data
//   kvn search [--time MS]        list the controllers that answer a network search
//   kvn search --serial FIRST-LAST list the serial ports where a controller answers
//   kvn exec ADDRESS TEXT          run TEXT at the command line, print its output
//   kvn term ADDRESS               an interactive command line
//   kvn get ADDRESS AREA START [COUNT]      read memory
//   kvn set ADDRESS AREA START VALUE...     write memory
//   kvn watch ADDRESS TEXT         values the controller pushes, as a live table
//   kvn watch --print ADDRESS      texts the controller's programs print
//   kvn files|3file|flash|log|firmware|download ADDRESS ...   transfers
//   kvn build PROJECT.kpj -o FILE.kpk                      a program package
//
// ADDRESS is an Ethernet connection string ("192.168.0.11"), a serial port
// ("COM3") or a serial device ("/dev/ttyUSB0"). Exit status: 0 on success, 1
// when the library reports an error (or a search finds nothing), 2 for a
// usage error.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvn.h"

namespace {

// Parses the global options and the subcommand's words, then dispatches on the subcommand's name
// and word count: info and cmd are handled here, the rest by the functions kvn.h declares. Options
// may stand anywhere on the line and fill one Options value that the subcommands read. The
// exceptions are --baud and --unit, which set the library's serial defaults at once, before any
// open. One field list feeds both the info listing and its JSON members. kMessageMax bounds a cmd
// request: its six header bytes plus the argument bytes.
constexpr size_t kMessageMax = 2040;  // a command message on Ethernet

// The %s takes kTransferUsage, so this text must always be printed through a printf-style call
// with that argument, as PrintUsage does; any other percent sign added here would need doubling.
const char kUsage[] =
    "usage: kvn [options] info ADDRESS\n"
    "       kvn [options] cmd ADDRESS NUMBER [HEX]\n"
    "       kvn [options] search [--time MS] [--long]\n"
    "       kvn [options] search --serial FIRST-LAST [--time MS] [--long]\n"
    "       kvn [options] exec ADDRESS TEXT\n"
    "       kvn [options] term ADDRESS\n"
    "       kvn [options] get ADDRESS AREA START [COUNT]\n"
    "       kvn [options] set ADDRESS AREA START VALUE...\n"
    "       kvn [options] watch ADDRESS TEXT\n"
    "       kvn [options] watch --print ADDRESS\n"
    "       kvn [options] files|3file|flash|log|firmware|download ADDRESS ...\n"
    "       kvn [options] build PROJECT.kpj -o FILE.kpk\n"
    "\n"
    "  info   open the controller at ADDRESS, print its specification, close\n"
    "  cmd    send command NUMBER (0-65535) with the argument bytes HEX (e.g.\n"
    "         0a0b0c, spaces allowed) and print the reply's status and data\n"
    "  search broadcast a search out of every network interface, listen MS ms\n"
    "         (default 1000) and list the controllers that answer, one address\n"
    "         per line. With --serial: try the serial ports FIRST to LAST\n"
    "         (1-1024; one number for one port), MS ms each (default 300), and\n"
    "         list those where a controller answers. --long adds what info\n"
    "         prints for each controller found\n"
    "  exec   run TEXT at the controller's command line and print its output\n"
    "  term   an interactive command line: line editing and history, output\n"
    "         shown as it arrives; Ctrl-D leaves\n"
    "  get    read COUNT (default 1) values of AREA from START\n"
    "  set    write the VALUEs to AREA from START\n"
    "  watch  have the controller push the items of TEXT (\"VR(0,4),IN(0,8)\":\n"
    "         names, first index, count) every --every ms and show them as a\n"
    "         table that refreshes in place (a line per copy when standard\n"
    "         output is not a terminal); with --print, show what its programs\n"
    "         print with PRINT # as it arrives. Ctrl-C ends\n"
    "%s"
    "\n"
    "AREA is a register area (D M S X Y V Z C T VR VR_INT TABLE DT RTSV DA AD,\n"
    "with :WIDTH for C, T (1, 16, 32), DT and RTSV (32, 64)), a Modbus area\n"
    "(0x coils, 4x registers, 4x:long and 4x:ieee for 32-bit register pairs),\n"
    "or the name of a float array (TABLE and VR too with --array).\n"
    "ADDRESS is the controller's IPv4 address (port 502 is always used), a\n"
    "serial port COMn (its device: $KORVAN_COMn, else key COMn in [serial] of\n"
    "korvandll.ini, else /dev/ttyS(n-1)) or a serial device path (/dev/tty...).\n"
    "options:\n"
    "  --timeout MS   time-out of the first exchange (fast open); default: the\n"
    "                 normal open (5000 ms)\n"
    "  --baud N       serial baud rate (default 38400)\n"
    "  --unit N       serial unit identifier (default 254)\n"
    "  --wait MS      exec and term: how long the command line may stay busy\n"
    "                 without printing (default 10000)\n"
    "  --array        get and set: AREA names a float array\n"
    "  --json         search: one JSON array on standard output; exec, get,\n"
    "                 listings and transfer results: one JSON object (or array);\n"
    "                 watch: one JSON object per line\n"
    "  --time MS      search: how long to listen (network) or to wait on each\n"
    "                 port (--serial)\n"
    "  --long         search: each controller's specification too\n"
    "  --every MS     watch: the cycle (default 100)\n"
    "  --channel N    watch: the cyclic-upload channel, 0-254 (default 0)\n"
    "  --count N      watch: end after N copies or texts (default: at Ctrl-C)\n"
    "  --print        watch: the controller's printed texts\n"
    "  -h, --help     this text\n";

void PrintUsage(FILE* to) { std::fprintf(to, kUsage, kvn::kTransferUsage); }

// Appends the bytes of one hex word to out, so cmd's several HEX words join into one argument
// string. Spaces, colons and commas are skipped first. Any other non-hex character, or an odd
// digit count, rejects the word, though bytes from earlier words stay in out. For example, "0a
// 0b:0c" gives 0a 0b 0c, and an empty word adds nothing and succeeds.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (char ch : text) {
    if (ch == ' ' || ch == ':' || ch == ',') continue;
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    digits += ch;
  }
  if (digits.size() % 2 != 0) return false;
  // Each pair of digits becomes one byte, the first digit the high nibble: "f1" gives 0xf1.
  for (size_t i = 0; i < digits.size(); i += 2)
    out->push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return true;
}

}  // namespace

namespace kvn {

namespace {

// One named specification value, widened to unsigned long so that byte and word fields print the
// same way.
struct Field {
  const char* name;
  unsigned long value;
};

// The single field list behind both PrintSpecification and SpecificationJson, so the listing and
// the JSON name the same fields in the same order; axes is left out because both write it first by
// hand.
std::vector<Field> SpecificationFields(const KVN_SYS_SPECIFICATION& s) {
  return {
      {"byte0", s.byte0},     {"byte1", s.byte1},     {"byte2", s.byte2},     {"byte3", s.byte3},
      {"byte6", s.byte6},     {"byte7", s.byte7},     {"byte8", s.byte8},     {"byte9", s.byte9},
      {"byte10", s.byte10},   {"byte11", s.byte11},   {"word12", s.word12},   {"word16", s.word16},
      {"word20", s.word20},   {"value24", s.value24}, {"value26", s.value26}, {"value28", s.value28},
      {"byte30", s.byte30},   {"byte31", s.byte31},   {"word32", s.word32},   {"word36", s.word36},
      {"value40", s.value40}, {"value42", s.value42}, {"value44", s.value44}, {"value46", s.value46},
      {"word48", s.word48},   {"value52", s.value52}, {"byte54", s.byte54},   {"byte55", s.byte55},
      {"byte56", s.byte56},   {"byte57", s.byte57},   {"byte58", s.byte58},   {"byte59", s.byte59},
  };
}

}  // namespace

void PrintSpecification(const KVN_SYS_SPECIFICATION& s) {
  std::printf("  axes     %u\n", static_cast<unsigned>(s.axes));
  // %-8s pads each name to eight columns, lining the values up with the axes line, whose label is
  // padded by hand to the same width; each value shows in decimal and in hex.
  for (const Field& f : SpecificationFields(s)) std::printf("  %-8s %lu (0x%lx)\n", f.name, f.value, f.value);
}

std::string SpecificationJson(const KVN_SYS_SPECIFICATION& s) {
  // Members only, without braces, so a caller can wrap them or add members of its own, e.g.
  // "axes":8,"byte0":1.
  std::string json = "\"axes\":" + std::to_string(s.axes);
  for (const Field& f : SpecificationFields(s)) json += ",\"" + std::string(f.name) + "\":" + std::to_string(f.value);
  return json;
}

// what is set only on failure: the open's message with the address, or "specification" when the
// read fails.
int32_t ReadSpecification(const Options& o, const std::string& address, KVN_SYS_SPECIFICATION* s, std::string* what) {
  KVN_HANDLE h = nullptr;
  int32_t rc = OpenLink(o, address, &h);
  if (rc != 0) {
    *what = "cannot open " + address;
    return rc;
  }
  // Zeroing s first means it never holds leftover bytes from the caller's storage, whatever the
  // read fills.
  std::memset(s, 0, sizeof *s);
  rc = KVN_GetSysSpecification(h, s);
  // Closing before rc is checked releases the handle whether or not the read succeeded.
  KVN_Close(h);
  if (rc != 0) *what = "specification";
  return rc;
}

}  // namespace kvn

namespace {

using namespace kvn;


// main only calls this with exactly two words, so words[1] is the address; on failure nothing goes
// to standard output, only the error to standard error, with exit status 1.
int Info(const Options& o) {
  const std::string& address = o.words[1];
  KVN_SYS_SPECIFICATION s;
  std::string what;
  const int32_t rc = ReadSpecification(o, address, &s, &what);
  if (rc != 0) {
    PrintError(what.c_str(), rc);
    return kExitError;
  }
  std::printf("controller %s\n", address.c_str());
  PrintSpecification(s);
  return 0;
}

// main guarantees at least three words: the address, the command number, then any number of HEX
// words.
int Command(const Options& o) {
  const std::string& address = o.words[1];
  unsigned long number = 0;
  // The number must fit 16 bits because the request carries it in two bytes; 70000, for example,
  // is a usage error.
  if (!ParseUnsigned(o.words[2].c_str(), 0xFFFF, &number)) {
    std::fprintf(stderr, "kvn: bad command number '%s'\n", o.words[2].c_str());
    PrintUsage(stderr);
    return kExitUsage;
  }
  std::vector<uint8_t> args;
  for (size_t i = 3; i < o.words.size(); ++i) {
    if (!ParseHex(o.words[i], &args)) {
      std::fprintf(stderr, "kvn: bad argument bytes '%s' (hex digits expected)\nTry 'kvn --help'.\n",
                   o.words[i].c_str());
      return kExitUsage;
    }
  }
  // The request is six header bytes plus the arguments and must fit one Ethernet message, so at
  // most 2034 argument bytes are accepted.
  if (args.size() + 6 > kMessageMax) {
    std::fprintf(stderr, "kvn: %zu argument bytes are too many (at most %zu)\n", args.size(), kMessageMax - 6);
    return kExitUsage;
  }
  // Header: bytes 0-1 hold the request's total length, low byte first, bytes 2-3 the command
  // number the same way, and bytes 4-5 stay zero. For number 300 with 0a0b0c the request is 09 00
  // 2c 01 00 00 0a 0b 0c.
  std::vector<uint8_t> request(6 + args.size());
  const size_t length = request.size();
  request[0] = static_cast<uint8_t>(length & 0xFF);
  request[1] = static_cast<uint8_t>(length >> 8);
  request[2] = static_cast<uint8_t>(number & 0xFF);
  request[3] = static_cast<uint8_t>(number >> 8);
  if (!args.empty()) std::memcpy(request.data() + 6, args.data(), args.size());

  // The link is opened only after every argument has parsed, so a usage error never reaches the
  // controller.
  KVN_HANDLE h = nullptr;
  int32_t rc = OpenLink(o, address, &h);
  if (rc != 0) {
    PrintError(("cannot open " + address).c_str(), rc);
    return kExitError;
  }
  std::vector<uint8_t> reply(2048, 0);
  rc = KVN_CustomCommand(h, request.data(), reply.data());
  KVN_Close(h);
  if (rc != 0) {
    PrintError(("command " + std::to_string(number)).c_str(), rc);
    return kExitError;
  }
  // The reply's first two bytes hold its length, low byte first, and its data starts at byte 10. A
  // length under 10 or over the 2048-byte buffer is treated as 10, meaning no data, so the dump
  // below never reads past the buffer.
  size_t reply_length = reply[0] | (reply[1] << 8);
  if (reply_length < 10 || reply_length > reply.size()) reply_length = 10;
  std::printf("command %lu: status 0, %zu data bytes\n", number, reply_length - 10);
  // Sixteen bytes per line: a newline follows every sixteenth byte, and the next check ends a
  // final partial line.
  for (size_t i = 10; i < reply_length; ++i) std::printf("%02x%s", reply[i], (i - 10) % 16 == 15 ? "\n" : " ");
  if ((reply_length - 10) % 16 != 0) std::printf("\n");
  return 0;
}

}  // namespace

// Each argument is either an option, whose value if any is the next argument, or a word. Options
// are recognised before or after the subcommand, and a repeated option overrides the earlier one.
int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      PrintUsage(stdout);
      return 0;
    }
    if (a == "--timeout") {
      unsigned long ms = 0;
      // The i + 1 check keeps an option given last without its value from reading past argv. A
      // value that is not a number or exceeds 32 bits is rejected. --timeout 0 is accepted and
      // still selects the fast open.
      if (i + 1 >= argc || !ParseUnsigned(argv[i + 1], 0xFFFFFFFFul, &ms)) {
        std::fprintf(stderr, "kvn: --timeout needs a number of milliseconds\nTry 'kvn --help'.\n");
        return kExitUsage;
      }
      o.fast = true;
      o.timeout_ms = static_cast<uint32_t>(ms);
      ++i;
      continue;
    }
    if (a == "--baud" || a == "--unit") {
      unsigned long value = 0;
      const unsigned long max = a == "--baud" ? 0xFFFFFFFFul : 255;
      // Zero is refused for both; --baud takes up to 32 bits, --unit up to 255. The library
      // defaults are set right away, so they hold for every open this run makes, wherever the
      // option stands.
      if (i + 1 >= argc || !ParseUnsigned(argv[i + 1], max, &value) || value == 0) {
        std::fprintf(stderr, "kvn: %s needs a number (1-%lu)\nTry 'kvn --help'.\n", a.c_str(), max);
        return kExitUsage;
      }
      if (a == "--baud")
        KVN_SetComDefaultBaud(static_cast<uint32_t>(value), 8, 0, 0);
      else
        KVN_SetComDefaultID(static_cast<uint32_t>(value));
      ++i;
      continue;
    }
    if (a == "--json" || a == "--array" || a == "--long") {
      (a == "--json" ? o.json : a == "--array" ? o.array : o.search_long) = true;
      continue;
    }
    if (a == "--time") {
      unsigned long ms = 0;
      if (i + 1 >= argc || !ParseUnsigned(argv[i + 1], 0xFFFFFFFFul, &ms)) {
        std::fprintf(stderr, "kvn: --time needs a number of milliseconds\nTry 'kvn --help'.\n");
        return kExitUsage;
      }
      // search_time records that --time was given, so an explicit 0 can be told apart from leaving
      // the search's defaults that the usage text names.
      o.search_time = true;
      o.search_ms = static_cast<uint32_t>(ms);
      ++i;
      continue;
    }
    if (a == "--print") {
      o.print = true;
      continue;
    }
    if (a == "--every" || a == "--channel" || a == "--count") {
      unsigned long value = 0;
      const unsigned long max = a == "--channel" ? 254 : 0xFFFFFFFFul;
      // --every must be at least 1, --channel at most 254, and --count may be 0, which means no
      // limit; the message prints the matching lower bound.
      if (i + 1 >= argc || !ParseUnsigned(argv[i + 1], max, &value) || (a == "--every" && value == 0)) {
        std::fprintf(stderr, "kvn: %s needs a number (%s-%lu)\nTry 'kvn --help'.\n", a.c_str(),
                     a == "--every" ? "1" : "0", max);
        return kExitUsage;
      }
      (a == "--every" ? o.every_ms : a == "--channel" ? o.channel : o.count) = static_cast<uint32_t>(value);
      ++i;
      continue;
    }
    if (a == "--wait") {
      unsigned long ms = 0;
      if (i + 1 >= argc || !ParseUnsigned(argv[i + 1], 0xFFFFFFFFul, &ms)) {
        std::fprintf(stderr, "kvn: --wait needs a number of milliseconds\nTry 'kvn --help'.\n");
        return kExitUsage;
      }
      o.wait_ms = static_cast<uint32_t>(ms);
      ++i;
      continue;
    }
    if (a == "--serial") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kvn: --serial needs a port range (FIRST-LAST)\nTry 'kvn --help'.\n");
        return kExitUsage;
      }
      // The range text is stored as given; nothing here checks its FIRST-LAST form.
      o.serial_range = argv[++i];
      continue;
    }
    // Options of a transfer subcommand (-o, --type, ...) come after its
    // name; values of set may be negative numbers.
    if (!(!o.words.empty() && IsTransferCommand(o.words[0])) && a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1])) && a[1] != '.') {
      // Reached for a dash word that is no known option, unless words[0] already names a transfer
      // subcommand, whose own options then pass through as words. A dash before a digit or a point
      // ("-5", "-.5") and a lone "-" are kept as words.
      std::fprintf(stderr, "kvn: unknown option '%s'\n", a.c_str());
      PrintUsage(stderr);
      return kExitUsage;
    }
    // Words keep their order: words[0] is the subcommand and the rest are its arguments, with the
    // options removed.
    o.words.push_back(a);
  }
  if (o.words.empty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string& sub = o.words[0];
  // Each subcommand is taken only with its word count, the subcommand included; get, for instance,
  // needs 4 or 5, that is, ADDRESS AREA START with or without COUNT. A wrong count falls through
  // to the bad-command-line message.
  if (sub == "info" && o.words.size() == 2) return Info(o);
  if (sub == "cmd" && o.words.size() >= 3) return Command(o);
  if (sub == "search" && o.words.size() == 1) return Search(o);
  if (sub == "exec" && o.words.size() == 3) return Exec(o);
  if (sub == "term" && o.words.size() == 2) return Term(o);
  if (sub == "get" && (o.words.size() == 4 || o.words.size() == 5)) return Get(o);
  if (sub == "set" && o.words.size() >= 5) return Set(o);
  if (sub == "watch" && (o.words.size() == 2 || o.words.size() == 3)) return Watch(o);
  // Transfer subcommands are passed on with any number of words.
  if (IsTransferCommand(sub)) return RunTransferCommand(o);
  std::fprintf(stderr, "kvn: bad command line\n");
  PrintUsage(stderr);
  return kExitUsage;
}
