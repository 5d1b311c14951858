// kvn watch: values the controller pushes on its own. With a cycle text, a
// cyclic-upload channel shown as a table that refreshes in place (plain
// lines when standard output is not a terminal, JSON lines with --json);
// with --print, the texts the controller's programs print with PRINT #.
// Ctrl-C ends it; the channel or the auto-upload is switched off on the way
// out.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvn.h"

namespace kvn {
namespace {

// Values shown per item in the table; the rest is summed up as "...".
constexpr uint32_t kShownPerItem = 16;
// The table is drawn at most this often, whatever the cycle.
constexpr uint32_t kDrawEveryMs = 100;
// No copy for this long (and five cycles) is worth a word.
constexpr double kStaleSeconds = 1.0;

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// One item of the cycle text as kvn shows it: NAME or NAME(start, count, ...).
struct Item {
  std::string name;
  uint32_t start = 0;
  uint32_t count = 1;
};

// Reads the items for display; the library and the controller have already
// taken the text, so this only needs names and ranges.
std::vector<Item> ItemsOf(const std::string& text) {
  std::vector<Item> items;
  size_t i = 0;
  auto number = [&](uint32_t* out) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    unsigned long v = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    if (ec == std::errc() && v <= 0xFFFFFFFFul) *out = static_cast<uint32_t>(v);
    i = static_cast<size_t>(end - text.data());
  };
  while (i < text.size()) {
    const char c = text[i];
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') {
      ++i;
      continue;
    }
    Item item;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
      item.name += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '(') {
      ++i;
      number(&item.start);
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (i < text.size() && text[i] == ',') {
        ++i;
        number(&item.count);
      }
      const size_t close = text.find(')', i);
      i = close == std::string::npos ? text.size() : close + 1;
    }
    if (item.count == 0) item.count = 1;
    items.push_back(item);
  }
  return items;
}

// Whole numbers as such, values that came as 32-bit floats in their shortest
// float form (0.1, not 0.10000000149011612), others in their shortest form.
std::string ValueText(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
    return std::string(buffer) == "-0" ? "0" : buffer;
  }
  const float f = static_cast<float>(v);
  if (std::isfinite(v) && static_cast<double>(f) == v) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f);
    if (ec == std::errc()) return std::string(buffer, end);
  }
  return NumberText(v);
}

struct Reading {
  std::string label;  // NAME(i)
  bool ok = false;
  double value = 0;
};

std::vector<Reading> ReadAll(KVN_HANDLE h, int32_t channel, const std::vector<Item>& items, bool all) {
  std::vector<Reading> out;
  for (const Item& item : items) {
    const uint32_t shown = all ? item.count : std::min(item.count, kShownPerItem);
    for (uint32_t k = 0; k < shown; ++k) {
      Reading r;
      r.label = item.name + "(" + std::to_string(item.start + k) + ")";
      r.ok = KVN_CycleUpReadBuff(h, channel, item.name.c_str(), item.start + k, &r.value) == 0;
      out.push_back(r);
    }
  }
  return out;
}

// The table: a head line, then one line per item with its values.
std::vector<std::string> TableLines(const std::string& head, const std::vector<Item>& items,
                                    const std::vector<Reading>& readings) {
  std::vector<std::string> lines{head};
  size_t width = 0;
  for (const Item& item : items) width = std::max(width, item.name.size() + std::to_string(item.start).size() + 2);
  size_t at = 0;
  for (const Item& item : items) {
    std::string line = "  " + item.name + "(" + std::to_string(item.start) + ")";
    line.resize(width + 4, ' ');
    const uint32_t shown = std::min(item.count, kShownPerItem);
    for (uint32_t k = 0; k < shown; ++k, ++at) {
      std::string cell = readings[at].ok ? ValueText(readings[at].value) : "?";
      if (cell.size() < 10) cell.insert(0, 10 - cell.size(), ' ');
      line += cell + " ";
    }
    if (item.count > shown) line += " ... (" + std::to_string(item.count - shown) + " more)";
    lines.push_back(line);
  }
  return lines;
}

std::string JsonLine(uint32_t copies, const std::vector<Reading>& readings) {
  std::string line = "{\"copies\": " + std::to_string(copies) + ", \"values\": {";
  for (size_t i = 0; i < readings.size(); ++i) {
    line += (i ? ", " : "") + JsonString(readings[i].label) + ": ";
    line += readings[i].ok && std::isfinite(readings[i].value) ? ValueText(readings[i].value) : "null";
  }
  return line + "}}";
}

std::string PlainLine(uint32_t copies, const std::vector<Reading>& readings) {
  std::string line = "copies=" + std::to_string(copies);
  for (const Reading& r : readings) line += " " + r.label + "=" + (r.ok ? ValueText(r.value) : "?");
  return line;
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int WatchChannel(KVN_HANDLE h, const Options& o, const std::string& address, const std::string& text) {
  const int32_t channel = static_cast<int32_t>(o.channel);
  int32_t rc = KVN_CycleUpEnable(h, channel, static_cast<float>(o.every_ms), text.c_str());
  if (rc != 0) {
    PrintError("enabling the cyclic upload", rc);
    return kExitError;
  }
  const std::vector<Item> items = ItemsOf(text);
  const bool table = !o.json && ::isatty(STDOUT_FILENO);
  const uint32_t step = table ? std::max<uint32_t>(o.every_ms, kDrawEveryMs) : std::max<uint32_t>(o.every_ms, 1);
  if (table) std::fputs("\033[?25l", stdout);  // no cursor while drawing
  size_t drawn = 0;
  uint32_t last = 0;
  uint32_t shown = 0;
  bool warned = false;
  const auto begin = std::chrono::steady_clock::now();
  auto last_change = begin;
  const double stale_after = std::max(kStaleSeconds, 5.0 * o.every_ms / 1000.0);
  while (!g_stop && (o.count == 0 || shown < o.count)) {
    const uint32_t copies = KVN_CycleUpGetRecvTimes(h, channel);
    if (copies == 20009u) {
      PrintError("watching", 20009);
      rc = 20009;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (copies != last) last_change = now;
    const double quiet = std::chrono::duration<double>(now - last_change).count();
    // Every open switches the controller's cyclic uploads off: another
    // connection to it ends this one's copies.
    const bool stale = quiet > stale_after;
    if (table) {
      const double seconds = std::chrono::duration<double>(now - begin).count();
      char head[200];
      int n = std::snprintf(head, sizeof head, "%s  channel %d, every %u ms: %u copies (%.1f/s)", address.c_str(),
                            channel, o.every_ms, copies, seconds > 0 ? copies / seconds : 0.0);
      if (n > 0 && static_cast<size_t>(n) < sizeof head) {
        if (stale)
          std::snprintf(head + n, sizeof head - static_cast<size_t>(n),
                        " - none for %.0f s (another connection opened?)", quiet);
        else
          std::snprintf(head + n, sizeof head - static_cast<size_t>(n), "   Ctrl-C ends");
      }
      const std::vector<std::string> lines = TableLines(head, items, ReadAll(h, channel, items, false));
      if (drawn) std::printf("\033[%zuA", drawn);
      for (const std::string& l : lines) std::printf("\r%s\033[K\n", l.c_str());
      drawn = lines.size();
      std::fflush(stdout);
    } else if (copies != last) {
      const std::vector<Reading> readings = ReadAll(h, channel, items, true);
      std::puts((o.json ? JsonLine(copies, readings) : PlainLine(copies, readings)).c_str());
      std::fflush(stdout);
      warned = false;
    } else if (stale && !warned) {
      std::fprintf(stderr, "kvn: no copy for %.0f s; an open of another connection to the controller switches its "
                           "cyclic uploads off\n", quiet);
      warned = true;
    }
    if (copies != last) ++shown;
    last = copies;
    Sleep(step);
  }
  if (table) std::fputs("\033[?25h", stdout);
  std::fflush(stdout);
  const int32_t off = KVN_CycleUpDisable(h, channel);
  if (rc == 0 && off != 0) PrintError("switching the cyclic upload off", off);
  return rc == 0 ? 0 : kExitError;
}

// The auto-upload callback runs on the library's receive thread; it only
// writes what arrives.
struct Printing {
  std::mutex mutex;
  bool json = false;
  uint32_t limit = 0;  // 0: no limit
  std::atomic<uint32_t> messages{0};
};
Printing* g_printing = nullptr;

void PrintMessage(KVN_HANDLE, uint32_t value, uint32_t length, const char* data) {
  Printing& p = *g_printing;
  std::lock_guard<std::mutex> lock(p.mutex);
  // Texts arriving while the auto-upload is being switched off.
  if (p.limit != 0 && p.messages.load() >= p.limit) return;
  const std::string text(data, length);
  if (p.json) {
    std::printf("{\"port\": %u, \"text\": %s}\n", value, JsonString(text).c_str());
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(stdout);
  p.messages.fetch_add(1);
}

int WatchPrint(KVN_HANDLE h, const Options& o) {
  Printing printing;
  printing.json = o.json;
  printing.limit = o.count;
  g_printing = &printing;
  int32_t rc = KVN_SetAutoUpCallBack(h, PrintMessage);
  if (rc != 0) {
    g_printing = nullptr;
    PrintError("switching the auto-upload on", rc);
    return kExitError;
  }
  if (::isatty(STDERR_FILENO)) std::fputs("kvn: waiting for the controller's texts; Ctrl-C ends\n", stderr);
  // The connection is watched too: one that closed itself ends the wait.
  while (!g_stop && (o.count == 0 || printing.messages.load() < o.count)) {
    if (KVN_GetConnectType(h) == 255) {
      PrintError("watching", 20009);
      rc = 20009;
      break;
    }
    Sleep(50);
  }
  // Returns once a message being printed is done.
  const int32_t off = KVN_SetAutoUpCallBack(h, nullptr);
  if (rc == 0 && off != 0) PrintError("switching the auto-upload off", off);
  g_printing = nullptr;
  return rc == 0 ? 0 : kExitError;
}

}  // namespace

int Watch(const Options& o) {
  const std::string& address = o.words[1];
  if (o.print == (o.words.size() == 3)) {
    std::fprintf(stderr, "kvn: watch takes either a cycle text or --print\nTry 'kvn --help'.\n");
    return kExitUsage;
  }
  KVN_HANDLE h = nullptr;
  if (!Open(o, address, &h)) return kExitError;
  g_stop = 0;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const int status = o.print ? WatchPrint(h, o) : WatchChannel(h, o, address, o.words[2]);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  KVN_Close(h);
  return status;
}

}  // namespace kvn
