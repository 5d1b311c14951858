// kvn search: controllers on the networks (a broadcast search) or on a range
// of serial ports (--serial). Both list one controller per line, or one JSON
// array, and with --long each one's specification as info prints it.
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvn.h"

namespace kvn {
namespace {

// These are used when no search time is given. A broadcast gets 1000 ms in all, while the serial
// search passes 300 ms to each port's probe, so its wait grows with the range.
constexpr uint32_t kDefaultNetworkMs = 1000;
constexpr uint32_t kDefaultPortMs = 300;
// Room for what 16 interfaces can report (511 characters each).
constexpr uint32_t kSearchText = 16 * 512;

// Decides whether the transient status text on standard error is written, so a redirected run gets
// only results and errors.
bool StderrIsTerminal() {
#if defined(_WIN32)
  return ::_isatty(::_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

// "4" or "1-8", within 1 to 1024.
bool ParseRange(const std::string& text, unsigned long* first, unsigned long* last) {
  // The first dash splits the range: "3" gives first = last = 3 and "2-6" gives 2 and 6, while
  // "0", "0-4" and "6-2" are refused.
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!ParseUnsigned(text.c_str(), 1024, first) || *first == 0) return false;
    *last = *first;
    return true;
  }
  return ParseUnsigned(text.substr(0, dash).c_str(), 1024, first) &&
         ParseUnsigned(text.substr(dash + 1).c_str(), 1024, last) && *first >= 1 && *first <= *last;
}

std::string ErrorJson(int32_t code) {
  return "\"error\":" + std::to_string(code) + ",\"description\":" + JsonString(ErrorDescription(code));
}

int SearchSerial(const Options& o) {
  unsigned long first = 0, last = 0;
  if (!ParseRange(o.serial_range, &first, &last)) {
    std::fprintf(stderr, "kvn: bad port range '%s' (FIRST-LAST, 1-1024)\nTry 'kvn --help'.\n",
                 o.serial_range.c_str());
    return kExitUsage;
  }
  const uint32_t wait_ms = o.search_time ? o.search_ms : kDefaultPortMs;
  const bool progress = StderrIsTerminal();
  std::string json = "[";
  int found = 0;
  for (unsigned long port = first; port <= last; ++port) {
    // At port 5 of the range 3-8 this reads "trying COM5 (3 of 6)..."; the leading carriage return
    // writes over the previous attempt's text.
    if (progress) std::fprintf(stderr, "\rtrying COM%lu (%lu of %lu)...", port, port - first + 1, last - first + 1);
    KVN_HANDLE h = nullptr;
    // A port where no controller answers is skipped silently, so it reaches neither the output nor
    // found.
    if (KVN_PeakCom(static_cast<uint32_t>(port), wait_ms, &h) != 0) continue;
    KVN_SYS_SPECIFICATION s;
    // Zeroed so that a failed specification read leaves no stack contents in s; have_spec keeps
    // its fields out of the output.
    std::memset(&s, 0, sizeof s);
    const bool have_spec = KVN_GetSysSpecification(h, &s) == 0;
    KVN_Close(h);
    // Erases the "trying" text before stdout is written, so on a terminal the result line does not
    // land after it.
    if (progress) std::fprintf(stderr, "\r\033[K");
    if (o.json) {
      // found counts the entries already written, so every entry but the first is preceded by a
      // comma.
      json += std::string(found ? "," : "") + "{\"port\":" + std::to_string(port) + ",\"name\":\"COM" +
              std::to_string(port) + "\"";
      if (have_spec) json += "," + (o.search_long ? SpecificationJson(s) : "\"axes\":" + std::to_string(s.axes));
      json += "}";
    } else if (have_spec) {
      std::printf("COM%lu: a controller answers, %u axes\n", port, static_cast<unsigned>(s.axes));
      if (o.search_long) PrintSpecification(s);
    } else {
      std::printf("COM%lu: a controller answers\n", port);
    }
    std::fflush(stdout);
    ++found;
  }
  if (progress) std::fprintf(stderr, "\r\033[K");
  if (o.json) std::printf("%s]\n", json.c_str());
  if (found == 0) {
    PrintError(("no controller on COM" + std::to_string(first) +
                (last != first ? " to COM" + std::to_string(last) : std::string()))
                   .c_str(),
               20007);
    return kExitError;
  }
  return 0;
}

// The addresses of a search result ("a b a " -> a, b): a controller heard on
// two interfaces, or answering twice, is listed once.
std::vector<std::string> DistinctAddresses(const std::string& list) {
  // Keeps first-seen order. For "a  b " the pieces are "a", "" and "b"; the empty one comes from
  // the doubled space and is dropped, and the trailing space only ends the loop.
  std::vector<std::string> found;
  for (size_t i = 0; i < list.size();) {
    size_t end = list.find(' ', i);
    if (end == std::string::npos) end = list.size();
    const std::string address = list.substr(i, end - i);
    if (!address.empty() && std::find(found.begin(), found.end(), address) == found.end()) found.push_back(address);
    i = end + 1;
  }
  return found;
}

int SearchNetwork(const Options& o) {
  const uint32_t search_ms = o.search_time ? o.search_ms : kDefaultNetworkMs;
  const bool progress = StderrIsTerminal();
  if (progress) std::fprintf(stderr, "searching the networks for %" PRIu32 " ms...", search_ms);
  std::vector<char> text(kSearchText, '\0');
  const int32_t rc = KVN_SearchEth(text.data(), kSearchText, search_ms);
  if (progress) std::fprintf(stderr, "\r\033[K");
  if (rc != 0) {
    PrintError("search", rc);
    return kExitError;
  }
  // The buffer was zero-filled and strnlen is bounded by its size, so the text ends at its first
  // NUL or at the buffer's end even if the library writes no terminator.
  const std::vector<std::string> found = DistinctAddresses(std::string(text.data(), strnlen(text.data(), text.size())));

  int status = 0;
  std::string json = "[";
  for (size_t n = 0; n < found.size(); ++n) {
    const std::string& address = found[n];
    KVN_SYS_SPECIFICATION s;
    std::string what;
    // With --long each distinct address is opened separately to read its specification; without it
    // spec_rc stays 0 and s is never read.
    const int32_t spec_rc = o.search_long ? ReadSpecification(o, address, &s, &what) : 0;
    // One failed read makes the exit status an error, yet the remaining addresses are still
    // listed.
    if (spec_rc != 0) status = kExitError;
    if (o.json) {
      json += std::string(n ? "," : "") + "{\"address\":" + JsonString(address);
      if (spec_rc != 0)
        json += "," + ErrorJson(spec_rc);
      else if (o.search_long)
        json += "," + SpecificationJson(s);
      json += "}";
      continue;
    }
    std::printf("%s\n", address.c_str());
    if (spec_rc != 0)
      PrintError(what.c_str(), spec_rc);
    else if (o.search_long)
      PrintSpecification(s);
    std::fflush(stdout);
  }
  if (o.json) std::printf("%s]\n", json.c_str());
  // No answer is an error exit; in JSON mode "[]" has already been printed by then.
  if (found.empty()) {
    PrintError(("no controller answered within " + std::to_string(search_ms) + " ms").c_str(), 20008);
    return kExitError;
  }
  return status;
}

}  // namespace

// A port range given for the serial search selects it; an empty range means the broadcast search.
int Search(const Options& o) { return o.serial_range.empty() ? SearchNetwork(o) : SearchSerial(o); }

}  // namespace kvn
