// kvn exec and kvn term: the controller's command line.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cwchar>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvn.h"

// libedit (BSD licensed), its own interface.
#include <histedit.h>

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

// Lines from a pipe or file: each runs in turn, its output printed whole.
int Batch(KVN_HANDLE h, const Options& o) {
  std::vector<char> out(kExecCapacity + 1, 0);
  char* line = nullptr;
  size_t size = 0;
  int status = 0;
  while (::getline(&line, &size, stdin) > 0) {
    out[0] = '\0';
    const int32_t rc = KVN_Execute(h, line, o.wait_ms, out.data(), kExecCapacity);
    std::fputs(out.data(), stdout);
    std::fflush(stdout);
    if (rc != 0) {
      PrintError("exec", rc);
      status = kExitError;
      if (rc == 20009) break;
    }
  }
  std::free(line);
  return status;
}

}  // namespace

int Term(const Options& o) {
  const std::string& address = o.words[1];
  KVN_HANDLE h = nullptr;
  if (!Open(o, address, &h)) return kExitError;
  const int status = ::isatty(STDIN_FILENO) ? Interactive(h, o, address) : Batch(h, o);
  KVN_Close(h);
  return status;
}

}  // namespace kvn
