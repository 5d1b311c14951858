#pragma once
// kvn's shared parts: options, opening, error messages, number parsing.
// Everything goes through the library's public C interface.
#include <cstdint>
#include <string>
#include <vector>

#include "korvan.h"

namespace kvn {

inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

struct Options {
  bool fast = false;        // --timeout given: fast open
  uint32_t timeout_ms = 0;  // of the fast open
  uint32_t wait_ms = 10000;  // --wait: command-line waits
  bool json = false;
  bool array = false;  // --array: a float array even where an area has the name
  std::string serial_range;  // search --serial
  bool search_time = false;  // --time given
  uint32_t search_ms = 0;    // --time: the network search's length, a serial port's wait
  bool search_long = false;  // --long: each controller's specification too
  uint32_t every_ms = 100;   // watch: the cycle asked for
  uint32_t channel = 0;      // watch: the cyclic-upload channel
  uint32_t count = 0;        // watch: stop after this many (0: Ctrl-C)
  bool print = false;        // watch --print
  std::vector<std::string> words;
};

// What code means: the catalogue's description, kvn's own words for the
// link's codes, or "".
const char* ErrorDescription(int32_t code);
// "kvn: WHAT: error CODE (DESCRIPTION)" on standard error; the description
// when there is one.
void PrintError(const char* what, int32_t code);
inline void PrintError(const std::string& what, int32_t code) { PrintError(what.c_str(), code); }
// "kvn: MESSAGE" and a hint on standard error; returns kExitUsage.
int UsageError(const std::string& message);

// A serial link for "COMn" (any letter case) and device paths, Ethernet
// otherwise.
int32_t LinkTypeOf(const std::string& address);
// Opens the controller at address (Ethernet or serial, as its form says) as
// the options say: 0 or the error code.
int32_t OpenLink(const Options& o, const std::string& address, KVN_HANDLE* handle);
// The same, printing the error.
bool Open(const Options& o, const std::string& address, KVN_HANDLE* handle);

// An open connection that closes itself; prints the error when the open fails.
class Connection {
 public:
  Connection(const Options& o, const std::string& address);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return handle_ != nullptr; }
  KVN_HANDLE handle() const { return handle_; }

 private:
  KVN_HANDLE handle_ = nullptr;
};

bool ParseUnsigned(const char* text, unsigned long max, unsigned long* out);
bool ParseSigned(const char* text, long min, long max, long* out);
// A text as a JSON string, quotes included.
std::string JsonString(const std::string& text);
// A number as the shortest text that reads back the same.
std::string NumberText(double value);

// The controller specification as info prints it: "  axes     8" and one
// line per field.
void PrintSpecification(const KVN_SYS_SPECIFICATION& s);
// The same as JSON members: "\"axes\":8,\"byte0\":...".
std::string SpecificationJson(const KVN_SYS_SPECIFICATION& s);
// Opens address, reads its specification and closes: 0 or the error code,
// what naming the step that failed.
int32_t ReadSpecification(const Options& o, const std::string& address, KVN_SYS_SPECIFICATION* s, std::string* what);

int Search(const Options& o);
int Exec(const Options& o);
int Term(const Options& o);
int Get(const Options& o);
int Set(const Options& o);
int Watch(const Options& o);

// The transfer subcommands: files, 3file, flash, log, firmware, download and
// build; -1 when words[0] names none of them.
bool IsTransferCommand(const std::string& word);
int RunTransferCommand(const Options& o);
extern const char kTransferUsage[];

}  // namespace kvn
