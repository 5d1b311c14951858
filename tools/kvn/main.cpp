// kvn: talks to a controller through the library's public C interface.
//
//   kvn info ADDRESS               open, print the controller specification, close
//   kvn cmd ADDRESS NUMBER [HEX]   send command NUMBER with argument bytes HEX,
//                                  print the reply's status and data
//
// ADDRESS is an Ethernet connection string ("192.168.0.11"). Exit status: 0
// on success, 1 when the library reports an error, 2 for a usage error.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvan.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr size_t kMessageMax = 2040;  // a command message on Ethernet

const char kUsage[] =
    "usage: kvn [options] info ADDRESS\n"
    "       kvn [options] cmd ADDRESS NUMBER [HEX]\n"
    "\n"
    "  info   open the controller at ADDRESS, print its specification, close\n"
    "  cmd    send command NUMBER (0-65535) with the argument bytes HEX (e.g.\n"
    "         0a0b0c, spaces allowed) and print the reply's status and data\n"
    "\n"
    "ADDRESS is the controller's IPv4 address (port 502 is always used).\n"
    "options:\n"
    "  --timeout MS   time-out of the first exchange (fast open); default: the\n"
    "                 normal open (5000 ms)\n"
    "  -h, --help     this text\n";

void PrintError(const char* what, int32_t code) {
  const char* text = KVN_GetErrcodeDescription(code);
  if (text && *text)
    std::fprintf(stderr, "kvn: %s: error %" PRId32 " (%s)\n", what, code, text);
  else
    std::fprintf(stderr, "kvn: %s: error %" PRId32 "\n", what, code);
}

bool ParseUnsigned(const char* text, unsigned long max, unsigned long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || text[0] == '-' || v > max) return false;
  *out = v;
  return true;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (char ch : text) {
    if (ch == ' ' || ch == ':' || ch == ',') continue;
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    digits += ch;
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2)
    out->push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return true;
}

struct Options {
  bool fast = false;
  uint32_t timeout_ms = 0;
  std::vector<std::string> words;
};

int32_t Open(const Options& o, const std::string& address, KVN_HANDLE* handle) {
  return o.fast ? KVN_FastOpen(KVN_LINK_ETHERNET, address.c_str(), o.timeout_ms, handle)
                : KVN_Open(KVN_LINK_ETHERNET, address.c_str(), handle);
}

int Info(const Options& o) {
  const std::string& address = o.words[1];
  KVN_HANDLE h = nullptr;
  int32_t rc = Open(o, address, &h);
  if (rc != 0) {
    PrintError(("cannot open " + address).c_str(), rc);
    return kExitError;
  }
  KVN_SYS_SPECIFICATION s;
  std::memset(&s, 0, sizeof s);
  rc = KVN_GetSysSpecification(h, &s);
  KVN_Close(h);
  if (rc != 0) {
    PrintError("specification", rc);
    return kExitError;
  }
  std::printf("controller %s\n", address.c_str());
  std::printf("  axes     %u\n", static_cast<unsigned>(s.axes));
  const struct {
    const char* name;
    unsigned long value;
  } fields[] = {
      {"byte0", s.byte0},     {"byte1", s.byte1},     {"byte2", s.byte2},     {"byte3", s.byte3},
      {"byte6", s.byte6},     {"byte7", s.byte7},     {"byte8", s.byte8},     {"byte9", s.byte9},
      {"byte10", s.byte10},   {"byte11", s.byte11},   {"word12", s.word12},   {"word16", s.word16},
      {"word20", s.word20},   {"value24", s.value24}, {"value26", s.value26}, {"value28", s.value28},
      {"byte30", s.byte30},   {"byte31", s.byte31},   {"word32", s.word32},   {"word36", s.word36},
      {"value40", s.value40}, {"value42", s.value42}, {"value44", s.value44}, {"value46", s.value46},
      {"word48", s.word48},   {"value52", s.value52}, {"byte54", s.byte54},   {"byte55", s.byte55},
      {"byte56", s.byte56},   {"byte57", s.byte57},   {"byte58", s.byte58},   {"byte59", s.byte59},
  };
  for (const auto& f : fields) std::printf("  %-8s %lu (0x%lx)\n", f.name, f.value, f.value);
  return 0;
}

int Command(const Options& o) {
  const std::string& address = o.words[1];
  unsigned long number = 0;
  if (!ParseUnsigned(o.words[2].c_str(), 0xFFFF, &number)) {
    std::fprintf(stderr, "kvn: bad command number '%s'\n%s", o.words[2].c_str(), kUsage);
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
  if (args.size() + 6 > kMessageMax) {
    std::fprintf(stderr, "kvn: %zu argument bytes are too many (at most %zu)\n", args.size(), kMessageMax - 6);
    return kExitUsage;
  }
  std::vector<uint8_t> request(6 + args.size());
  const size_t length = request.size();
  request[0] = static_cast<uint8_t>(length & 0xFF);
  request[1] = static_cast<uint8_t>(length >> 8);
  request[2] = static_cast<uint8_t>(number & 0xFF);
  request[3] = static_cast<uint8_t>(number >> 8);
  if (!args.empty()) std::memcpy(request.data() + 6, args.data(), args.size());

  KVN_HANDLE h = nullptr;
  int32_t rc = Open(o, address, &h);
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
  size_t reply_length = reply[0] | (reply[1] << 8);
  if (reply_length < 10 || reply_length > reply.size()) reply_length = 10;
  std::printf("command %lu: status 0, %zu data bytes\n", number, reply_length - 10);
  for (size_t i = 10; i < reply_length; ++i) std::printf("%02x%s", reply[i], (i - 10) % 16 == 15 ? "\n" : " ");
  if ((reply_length - 10) % 16 != 0) std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--timeout") {
      unsigned long ms = 0;
      if (i + 1 >= argc || !ParseUnsigned(argv[i + 1], 0xFFFFFFFFul, &ms)) {
        std::fprintf(stderr, "kvn: --timeout needs a number of milliseconds\nTry 'kvn --help'.\n");
        return kExitUsage;
      }
      o.fast = true;
      o.timeout_ms = static_cast<uint32_t>(ms);
      ++i;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "kvn: unknown option '%s'\n%s", a.c_str(), kUsage);
      return kExitUsage;
    }
    o.words.push_back(a);
  }
  if (o.words.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string& sub = o.words[0];
  if (sub == "info" && o.words.size() == 2) return Info(o);
  if (sub == "cmd" && o.words.size() >= 3) return Command(o);
  std::fprintf(stderr, "kvn: bad command line\n%s", kUsage);
  return kExitUsage;
}
