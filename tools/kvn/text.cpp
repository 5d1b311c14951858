// kvn exec and kvn term: the controller's command line.
#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <clocale>
#include <cwchar>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvn.h"

#if !defined(_WIN32)
// libedit (BSD licensed), its own interface.
#include <histedit.h>
#endif

namespace kvn {
namespace {

constexpr uint32_t kExecCapacity = 1u << 20;
constexpr uint32_t kReadCapacity = 4096;
constexpr int kPollMs = 30;
constexpr int kHistoryLines = 500;

// Output waiting at the controller now: 0 or the error code.
int32_t ReadWaiting(KVN_HANDLE h, std::string* out, bool* idle) {
  std::vector<char> buffer(kReadCapacity);
  uint32_t length = 0;
  uint8_t idle_flag = 0;
  const int32_t rc = KVN_ExecuteGetReceive(h, buffer.data(), kReadCapacity, &length, &idle_flag);
  if (rc != 0) return rc;
  out->append(buffer.data(), length);
  *idle = idle_flag != 0;
  return 0;
}

}  // namespace

int Exec(const Options& o) {
  const std::string& address = o.words[1];
  const std::string& text = o.words[2];
  KVN_HANDLE h = nullptr;
  if (!Open(o, address, &h)) return kExitError;
  std::vector<char> out(kExecCapacity + 1, 0);
  const int32_t rc = KVN_Execute(h, text.c_str(), o.wait_ms, out.data(), kExecCapacity);
  KVN_Close(h);
  // What arrived is shown even when the execution failed on the way.
  const std::string output(out.data());
  if (o.json) {
    std::printf("{\"output\": %s, \"error\": %d}\n", JsonString(output).c_str(), static_cast<int>(rc));
  } else {
    std::fputs(output.c_str(), stdout);
    if (!output.empty() && output.back() != '\n') std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  if (rc != 0) {
    PrintError("exec", rc);
    return kExitError;
  }
  return 0;
}

namespace {

#if !defined(_WIN32)
// The interactive command line on libedit's own interface: el_gets edits a
// line (keys, history, Ctrl-D), and its key reader waits on standard input
// and, between keys, shows what the controller prints above the line being
// typed, then has the editor draw the line again.
struct Terminal {
  KVN_HANDLE handle = nullptr;
  std::string prompt;
  bool failed = false;
  std::mbstate_t shift{};
};
Terminal* g_terminal = nullptr;

char* Prompt(EditLine*) { return g_terminal->prompt.data(); }

void ClearLine() { std::fputs("\r\033[K", stdout); }

// One key for the editor: 1 with the character, 0 at the end of input, -1
// when it fails.
int ReadKey(EditLine* el, wchar_t* key) {
  Terminal& t = *g_terminal;
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, kPollMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready > 0) {
      char byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n <= 0) return n == 0 ? 0 : -1;
      wchar_t wide = 0;
      const size_t used = std::mbrtowc(&wide, &byte, 1, &t.shift);
      if (used == static_cast<size_t>(-2)) continue;  // more bytes of one character
      if (used == static_cast<size_t>(-1)) {
        t.shift = std::mbstate_t{};
        wide = static_cast<unsigned char>(byte);
      }
      *key = wide;
      return 1;
    }
    std::string output;
    bool idle = false;
    const int32_t rc = ReadWaiting(t.handle, &output, &idle);
    if (rc == 0 && output.empty()) continue;
    ClearLine();
    if (rc != 0) {
      std::fflush(stdout);
      PrintError("reading the command line", rc);
      // A connection that closed itself (the controller went silent) is gone.
      if (rc == 20009) {
        t.failed = true;
        return -1;
      }
    } else {
      std::fputs(output.c_str(), stdout);
      if (output.back() != '\n') std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    el_set(el, EL_REFRESH);
  }
}

int Interactive(KVN_HANDLE h, const Options& o, const std::string& address) {
  std::setlocale(LC_CTYPE, "");
  Terminal t;
  t.handle = h;
  t.prompt = address + "> ";
  g_terminal = &t;
  std::string history_path;
  if (const char* home = std::getenv("HOME")) history_path = std::string(home) + "/.kvn_history";
  HistEvent event;
  History* history = history_init();
  ::history(history, &event, H_SETSIZE, kHistoryLines);
  if (!history_path.empty()) ::history(history, &event, H_LOAD, history_path.c_str());
  EditLine* el = el_init("kvn", stdin, stdout, stderr);
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_SIGNAL, 1);
  el_set(el, EL_PROMPT, Prompt);
  el_set(el, EL_HIST, ::history, history);
  el_set(el, EL_GETCFN, ReadKey);
  el_source(el, nullptr);  // the user's ~/.editrc, if any

  std::printf("kvn: connected to %s; Ctrl-D leaves\n", address.c_str());
  std::fflush(stdout);
  for (;;) {
    int count = 0;
    const char* line = el_gets(el, &count);
    if (!line || count <= 0) break;  // Ctrl-D, or the input ended
    std::string text(line, static_cast<size_t>(count));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) ::history(history, &event, H_ENTER, text.c_str());
    const int32_t rc = KVN_ExecuteNoAck(h, text.c_str(), o.wait_ms);
    if (rc != 0) {
      PrintError("sending the line", rc);
      if (rc == 20009) {
        t.failed = true;
        break;
      }
    }
  }
  if (!t.failed) std::fputc('\n', stdout);
  el_end(el);
  if (!history_path.empty()) ::history(history, &event, H_SAVE, history_path.c_str());
  history_end(history);
  g_terminal = nullptr;
  return t.failed ? kExitError : 0;
}

#else
// The interactive command line in a Windows console: the console edits the
// line and keeps its history itself. While no key is pressed, what the
// controller prints is shown above the prompt; once typing starts it waits
// for the line's end.
int Interactive(KVN_HANDLE h, const Options& o, const std::string& address) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const std::string prompt = address + "> ";
  std::printf("kvn: connected to %s; Ctrl-Z and Enter leaves\n", address.c_str());
  bool failed = false;
  while (!failed) {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    for (;;) {
      if (WaitForSingleObject(in, kPollMs) == WAIT_OBJECT_0) {
        // Key releases, focus and mouse events are no typing.
        INPUT_RECORD record;
        DWORD n = 0;
        if (PeekConsoleInputA(in, &record, 1, &n) && n == 1 &&
            !(record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)) {
          ReadConsoleInputA(in, &record, 1, &n);
          continue;
        }
        break;
      }
      std::string output;
      bool idle = false;
      const int32_t rc = ReadWaiting(h, &output, &idle);
      if (rc == 0 && output.empty()) continue;
      std::printf("\r%*s\r", static_cast<int>(prompt.size()), "");
      if (rc != 0) {
        std::fflush(stdout);
        PrintError("reading the command line", rc);
        if (rc == 20009) {
          failed = true;
          break;
        }
      } else {
        std::fputs(output.c_str(), stdout);
        if (output.back() != '\n') std::fputc('\n', stdout);
      }
      std::fputs(prompt.c_str(), stdout);
      std::fflush(stdout);
    }
    if (failed) break;
    char line[4096];
    if (!std::fgets(line, sizeof line, stdin)) break;  // Ctrl-Z, or the input ended
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const int32_t rc = KVN_ExecuteNoAck(h, text.c_str(), o.wait_ms);
    if (rc != 0) {
      PrintError("sending the line", rc);
      if (rc == 20009) failed = true;
    }
  }
  if (!failed) std::fputc('\n', stdout);
  return failed ? kExitError : 0;
}
#endif

// Lines from a pipe or file: each runs in turn, its output printed whole.
int Batch(KVN_HANDLE h, const Options& o) {
  std::vector<char> out(kExecCapacity + 1, 0);
  std::string line;
  int status = 0;
  for (;;) {
    // One whole line, however long.
    line.clear();
    char piece[4096];
    while (std::fgets(piece, sizeof piece, stdin)) {
      line += piece;
      if (line.back() == '\n') break;
    }
    if (line.empty()) break;
    out[0] = '\0';
    const int32_t rc = KVN_Execute(h, line.c_str(), o.wait_ms, out.data(), kExecCapacity);
    std::fputs(out.data(), stdout);
    std::fflush(stdout);
    if (rc != 0) {
      PrintError("exec", rc);
      status = kExitError;
      if (rc == 20009) break;
    }
  }
  return status;
}

}  // namespace

int Term(const Options& o) {
  const std::string& address = o.words[1];
  KVN_HANDLE h = nullptr;
  if (!Open(o, address, &h)) return kExitError;
#if defined(_WIN32)
  const bool terminal = ::_isatty(::_fileno(stdin)) != 0;
#else
  const bool terminal = ::isatty(STDIN_FILENO) != 0;
#endif
  const int status = terminal ? Interactive(h, o, address) : Batch(h, o);
  KVN_Close(h);
  return status;
}

}  // namespace kvn
