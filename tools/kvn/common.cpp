/*
 * Helpers shared by the kvn commands: error text and reporting, strict number parsing, choosing a
 * link type from an address and opening through it, closing that handle when a Connection ends,
 * and formatting strings and numbers for JSON. Error text comes from the library catalogue first
 * and from the local link-code table only when the catalogue has none.
 */
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "kvn.h"

namespace kvn {

namespace {

// The catalogue has no rows for the link's own codes; a person at a shell
// still wants to know what went wrong.
const char* LinkCodeText(int32_t code) {
  switch (code) {
    case 3401: return "bad argument to the link";
    case 3402: return "no reply from the controller";
    case 3403: return "reply does not fit the request";
    case 3404: return "unit identifier or CRC rejected";
    case 3405: return "frame longer than announced";
    case 3407: return "reply with another function code";
    // Any code from 3421 to 3675 counts as a Modbus exception.
    default: return code > 3420 && code < 3420 + 256 ? "Modbus exception from the controller" : nullptr;
  }
}

}  // namespace

const char* ErrorDescription(int32_t code) {
  const char* text = KVN_GetErrcodeDescription(code);
  if (!text || !*text) text = LinkCodeText(code);
  // Never returns null: when no text exists anywhere the result is an empty string, and PrintError
  // then leaves the parentheses out.
  return text ? text : "";
}

void PrintError(const char* what, int32_t code) {
  const char* text = ErrorDescription(code);
  if (text && *text)
    std::fprintf(stderr, "kvn: %s: error %" PRId32 " (%s)\n", what, code, text);
  else
    std::fprintf(stderr, "kvn: %s: error %" PRId32 "\n", what, code);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "kvn: %s\nTry 'kvn --help'.\n", message.c_str());
  return kExitUsage;
}

bool ParseUnsigned(const char* text, unsigned long max, unsigned long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and leading-0 octal. A leading '-' is refused because strtoul
  // would turn "-1" into the largest value; trailing characters and out-of-range input fail
  // through end and errno.
  unsigned long v = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || text[0] == '-' || v > max) return false;
  *out = v;
  return true;
}

bool ParseSigned(const char* text, long min, long max, long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

namespace {

// "COM" in any letter case followed by digits only.
bool IsComPort(const std::string& address) {
  // At least one digit is needed, so "COM" alone is not a port, while "com3" is.
  if (address.size() < 4) return false;
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(address[i])) != "COM"[i]) return false;
  for (size_t i = 3; i < address.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(address[i]))) return false;
  return true;
}

}  // namespace

int32_t LinkTypeOf(const std::string& address) {
  // COM ports and paths starting with '/' are serial; everything else, including an empty address,
  // is Ethernet.
  return IsComPort(address) || (!address.empty() && address[0] == '/') ? KVN_LINK_SERIAL : KVN_LINK_ETHERNET;
}

int32_t OpenLink(const Options& o, const std::string& address, KVN_HANDLE* handle) {
  const int32_t link = LinkTypeOf(address);
  return o.fast ? KVN_FastOpen(link, address.c_str(), o.timeout_ms, handle) : KVN_Open(link, address.c_str(), handle);
}

bool Open(const Options& o, const std::string& address, KVN_HANDLE* handle) {
  const int32_t rc = OpenLink(o, address, handle);
  if (rc != 0) PrintError("cannot open " + address, rc);
  return rc == 0;
}

Connection::Connection(const Options& o, const std::string& address) {
  KVN_HANDLE h = nullptr;
  // The handle is kept only when Open succeeded, and Open has already printed the error otherwise.
  if (Open(o, address, &h)) handle_ = h;
}

Connection::~Connection() {
  if (handle_) KVN_Close(handle_);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Controller texts are 8-bit: a byte above ASCII stands for the
        // character of that number, so the output stays valid JSON.
        if (c < 0x20 || c >= 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string NumberText(double value) {
  char buffer[64];
  // to_chars gives the shortest text that reads back as the same double; if it fails, the text is
  // nan.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : "nan";
}

}  // namespace kvn
