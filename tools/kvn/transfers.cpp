// kvn's transfer subcommands: controller files, 3Files, flash blocks, the
// controller log, firmware, package download, and package building.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "kvn.h"
#include "progress.h"

namespace kvn {

// The option spellings shown here (--type, --ram, -o, --password, --identity) are the ones the
// handlers below pass to SplitArguments, so both must change together.
const char kTransferUsage[] =
    "\n"
    "  files ADDRESS ls                    list the controller's files\n"
    "  files ADDRESS put FILE [NAME]       download a host file (as NAME)\n"
    "  files ADDRESS get NAME [FILE]       upload a controller file (into FILE)\n"
    "  files ADDRESS rm NAME               delete a controller file\n"
    "  3file ADDRESS ls|put|get|rm ...     the same for the 3File area\n"
    "  3file ADDRESS run FILE [NAME] [--type N]\n"
    "                                      download FILE as a RAM file and run it\n"
    "  flash ADDRESS read BLOCK COUNT      print COUNT values of a flash block\n"
    "  flash ADDRESS write BLOCK VALUE...  write values to a flash block\n"
    "  log ADDRESS                         print the controller's log\n"
    "  firmware ADDRESS check FILE         whether the controller takes a firmware file\n"
    "  firmware ADDRESS download FILE      send a firmware file\n"
    "  firmware ADDRESS upload FILE [NAME] fetch the controller's firmware\n"
    "  download ADDRESS FILE.kpk [NAME] [--ram]\n"
    "                                      download a package (--ram: into RAM, and run)\n"
    "  build PROJECT.kpj -o FILE.kpk [--password TEXT] [--identity N]\n"
    "                                      build a project's program package\n"
    "\n"
    "Transfers show a progress bar on standard error when it is a terminal.\n";

namespace {

using Words = std::vector<std::string>;

// Build reports a project file it cannot open with this code, so that case is printed through
// PrintError like a library error.
constexpr int32_t kErrFileNotFound = 20014;

// The words of a subcommand with its own options taken out.
struct Arguments {
  Words words;
  // Options are kept in command-line order; Option returns the first match, so a repeated option
  // keeps its first value.
  std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for flags)

  // The returned pointer points into options and is valid only while this Arguments lives and
  // options is unchanged.
  const std::string* Option(const std::string& name) const {
    for (const auto& [n, v] : options)
      if (n == name) return &v;
    return nullptr;
  }
};

// Splits words from options; `with_value` names the options that take one.
bool SplitArguments(const Words& in, const std::vector<std::string>& with_value, const std::vector<std::string>& flags,
                    Arguments* out, std::string* error) {
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string& w = in[i];
    bool is_value_option = false, is_flag = false;
    // Names match whole words only: "--type=3" matches nothing and, because it starts with two
    // dashes, is refused as unknown.
    for (const std::string& n : with_value) is_value_option |= w == n;
    for (const std::string& n : flags) is_flag |= w == n;
    if (is_value_option) {
      if (i + 1 >= in.size()) {
        *error = w + " needs a value";
        return false;
      }
      // The next word is taken as the value whatever it looks like, so "-o --password" makes the
      // output file "--password".
      out->options.emplace_back(w, in[++i]);
    } else if (is_flag) {
      out->options.emplace_back(w, "");
    } else if (w.size() > 1 && w[0] == '-' && w[1] == '-') {
      *error = "unknown option '" + w + "'";
      // Only two-dash words are refused; single-dash words such as "-5" stay positional words
      // unless listed.
      return false;
    } else {
      // Words keep their order, so callers index the subcommand as 0, ADDRESS or the project as 1,
      // and what follows after.
      out->words.push_back(w);
    }
  }
  return true;
}

// Runs a transfer with a progress bar labelled with what moves; prints the
// error ("ACTION LABEL: error ...") on failure.
int Transfer(KVN_HANDLE h, const std::string& action, const std::string& label, const std::function<int32_t()>& run) {
  // The bar exists before run() starts, so its thread covers the whole transfer. Finish runs
  // before PrintError, so the error starts on a cleared line rather than after a half-drawn bar.
  ProgressBar bar(h, label);
  const int32_t rc = run();
  bar.Finish(rc == 0);
  if (rc != 0) {
    // For "put" and "./app.bin" the message begins "put ./app.bin", the same words the bar was
    // labelled with.
    PrintError(action + " " + label, rc);
    return kExitError;
  }
  return 0;
}

// The last part of a controller-side name, as a host file name.
std::string HostNameFor(const std::string& name) {
  // Both separators count: dir\sub/x.bin gives "x.bin" and a name with neither is returned as is.
  // A name ending in a separator gives "", which get refuses.
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The calls for one storage area, so FileArea and List serve controller files and 3Files with the
// same code.
struct Area {
  const char* what;  // "file", "3file"
  int32_t (*first)(KVN_HANDLE, char*, uint32_t*);
  int32_t (*next)(KVN_HANDLE, char*, uint32_t*);
  int32_t (*down)(KVN_HANDLE, const char*, const char*);
  int32_t (*up)(KVN_HANDLE, const char*, const char*);
  int32_t (*remove)(KVN_HANDLE, const char*);
};

const Area kFiles = {"file", KVN_FindFirstFile, KVN_FindNextFile, KVN_DownFile, KVN_UpFile, KVN_DeleteFile};
const Area k3Files = {"3file", KVN_FindFirst3File, KVN_FindNext3File, KVN_Down3File, KVN_Up3File, KVN_Delete3File};

// A listing ends with an empty name; a controller that never ends one is
// cut off.
constexpr size_t kMaxListing = 1000000;

int List(const Options& o, KVN_HANDLE h, const Area& area) {
  std::vector<std::pair<std::string, uint32_t>> entries;
  std::vector<char> name(KVN_REPLY_TEXT_SIZE);
  for (size_t i = 0; i < kMaxListing; ++i) {
    uint32_t value = 0;
    // The first call starts the listing and every later one continues it. A failure anywhere
    // prints only the error, since entries are printed only after the loop.
    const int32_t rc = (i == 0 ? area.first : area.next)(h, name.data(), &value);
    if (rc != 0) {
      PrintError(std::string("list of ") + area.what + "s", rc);
      return kExitError;
    }
    if (name[0] == '\0') break;
    entries.emplace_back(name.data(), value);
  }
  if (o.json) {
    std::printf("[");
    for (size_t i = 0; i < entries.size(); ++i)
      std::printf("%s{\"name\": %s, \"value\": %" PRIu32 "}", i ? ", " : "", JsonString(entries[i].first).c_str(),
                  entries[i].second);
    std::printf("]\n");
  } else {
    // Values are right-aligned in ten columns, which fits any uint32_t, since 4294967295 has ten
    // digits.
    for (const auto& [n, v] : entries) std::printf("%10" PRIu32 "  %s\n", v, n.c_str());
  }
  return 0;
}

int RunRam(const Options& o, KVN_HANDLE h, const Arguments& a) {
  // run FILE [NAME] [--type N]
  if (a.words.size() < 4 || a.words.size() > 5) return UsageError("3file run needs FILE and at most a NAME");
  // Words are 3file, ADDRESS, run, FILE and an optional NAME, which is why four or five are
  // allowed.
  const std::string& file = a.words[3];
  // Without NAME the RAM file is named after the host file's last part, so "out/prog.bin" becomes
  // "prog.bin".
  const std::string name = a.words.size() == 5 ? a.words[4] : HostNameFor(file);
  long type = 0;
  if (const std::string* t = a.Option("--type"); t && !ParseSigned(t->c_str(), INT32_MIN, INT32_MAX, &type))
    return UsageError("bad --type '" + *t + "'");
  // Transfer returns a nonzero exit code on failure, so the RAM file is started only once its
  // download has succeeded.
  if (int rc = Transfer(h, "put", file, [&] { return KVN_Down3FileRam(h, file.c_str(), name.c_str(), int32_t(type)); }))
    return rc;
  if (int32_t rc = KVN_Run3FileRam(h, 0, 0); rc != 0) {
    PrintError("run " + name, rc);
    return kExitError;
  }
  // In text mode a successful run prints nothing.
  if (o.json) std::printf("{\"ran\": %s, \"type\": %ld}\n", JsonString(name).c_str(), type);
  return 0;
}

int FileArea(const Options& o, const Area& area) {
  Arguments a;
  std::string error;
  // --type is accepted for every action, but only RunRam reads it.
  if (!SplitArguments(o.words, {"--type"}, {}, &a, &error)) return UsageError(error);
  const Words& w = a.words;
  if (w.size() < 3) return UsageError(std::string(w[0]) + " needs ADDRESS and an action");
  const std::string& action = w[2];
  // The area is told apart by its address, so run is known only for k3Files.
  const bool known =
      action == "ls" || action == "put" || action == "get" || action == "rm" || (action == "run" && &area == &k3Files);
  if (!known) return UsageError("unknown " + w[0] + " action '" + action + "'");
  if (action == "ls" && w.size() != 3) return UsageError("ls takes no more words");
  if ((action == "put" || action == "get") && (w.size() < 4 || w.size() > 5))
    return UsageError(action + " needs one or two names");
  if (action == "rm" && w.size() != 4) return UsageError("rm needs a NAME");
  // Reached only with valid words, so a usage error never opens the controller.
  Connection c(o, w[1]);
  if (!c.ok()) return kExitError;
  KVN_HANDLE h = c.handle();
  if (action == "ls") return List(o, h, area);
  if (action == "run") return RunRam(o, h, a);
  if (action == "put") {
    const std::string& file = w[3];
    const std::string name = w.size() == 5 ? w[4] : HostNameFor(file);
    return Transfer(h, "put", file, [&] { return area.down(h, file.c_str(), name.c_str()); });
  }
  if (action == "get") {
    const std::string& name = w[3];
    const std::string file = w.size() == 5 ? w[4] : HostNameFor(name);
    // file is empty when NAME ends in a separator and no FILE was given, or when FILE is given as
    // an empty word.
    if (file.empty()) return UsageError("give a host FILE for '" + name + "'");
    return Transfer(h, "get", name, [&] { return area.up(h, file.c_str(), name.c_str()); });
  }
  // Only rm is left here: known admits five actions, and the other four have returned above.
  if (int32_t rc = area.remove(h, w[3].c_str()); rc != 0) {
    PrintError("rm " + w[3], rc);
    return kExitError;
  }
  return 0;
}

int Flash(const Options& o) {
  const Words& w = o.words;
  if (w.size() < 5) return UsageError("flash needs ADDRESS, read or write, and BLOCK");
  unsigned long block = 0;
  // BLOCK runs from 0 to 0xFFFF and is checked before the action, so both read and write refuse a
  // bad one.
  if (!ParseUnsigned(w[3].c_str(), 0xFFFF, &block)) return UsageError("bad flash block '" + w[3] + "'");
  const std::string label = "flash block " + w[3];
  if (w[2] == "read") {
    unsigned long count = 0;
    // read takes exactly one COUNT after BLOCK; 0 is refused.
    if (w.size() != 5 || !ParseUnsigned(w[4].c_str(), 1u << 24, &count) || count == 0)
      return UsageError("flash read needs a COUNT of 1 to 16777216");
    Connection c(o, w[1]);
    if (!c.ok()) return kExitError;
    // Sized for COUNT values. The library reports in read how many it filled, and the resize below
    // drops the rest.
    std::vector<float> values(count);
    uint32_t read = 0;
    if (int rc = Transfer(c.handle(), "read", label, [&] {
          return KVN_FlashReadf(c.handle(), uint32_t(block), uint32_t(count), values.data(), &read);
        }))
      return rc;
    values.resize(read);
    if (o.json) std::printf("[");
    for (size_t i = 0; i < values.size(); ++i) {
      uint32_t bits;
      // The raw bits are printed beside the value (1.0 as 0x3f800000), so values that print alike
      // can be told apart.
      std::memcpy(&bits, &values[i], 4);
      if (o.json)
        std::printf("%s%.9g", i ? ", " : "", static_cast<double>(values[i]));
      else
        std::printf("%-16.9g 0x%08" PRIx32 "\n", static_cast<double>(values[i]), bits);
    }
    if (o.json) std::printf("]\n");
    return 0;
  }
  if (w[2] == "write") {
    std::vector<float> values;
    // The size check above guarantees at least one VALUE; all values are parsed before connecting.
    for (size_t i = 4; i < w.size(); ++i) {
      char* end = nullptr;
      const float v = std::strtof(w[i].c_str(), &end);
      // strtof must use the whole word: "1.5x" and "" are refused, while "1e3" and "-2" pass.
      if (w[i].empty() || *end != '\0') return UsageError("bad value '" + w[i] + "'");
      values.push_back(v);
    }
    Connection c(o, w[1]);
    if (!c.ok()) return kExitError;
    return Transfer(c.handle(), "write", label, [&] {
      return KVN_FlashWritef(c.handle(), uint32_t(block), uint32_t(values.size()), values.data());
    });
  }
  return UsageError("unknown flash action '" + w[2] + "'");
}

// Logs are read into memory whole; this is far beyond any controller's.
constexpr uint32_t kMaxLog = 64u << 20;

int Log(const Options& o) {
  if (o.words.size() != 2) return UsageError("log needs ADDRESS only");
  Connection c(o, o.words[1]);
  if (!c.ok()) return kExitError;
  // 64 MiB on the heap, owned by the unique_ptr and freed on every return.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxLog]);
  uint32_t length = 0;
  if (int rc = Transfer(c.handle(), "upload", "log",
                        [&] { return KVN_UpLogToMem(c.handle(), buffer.get(), kMaxLog, &length); }))
    return rc;
  if (o.json) {
    // The string is built with an explicit length, so bytes after a NUL in the log are kept rather
    // than cut off.
    std::printf("{\"log\": %s}\n", JsonString(std::string(reinterpret_cast<char*>(buffer.get()), length)).c_str());
  } else {
    // Text mode writes the bytes unchanged, with no line break added.
    std::fwrite(buffer.get(), 1, length, stdout);
  }
  return 0;
}

int Firmware(const Options& o) {
  const Words& w = o.words;
  if (w.size() < 4) return UsageError("firmware needs ADDRESS, an action and FILE");
  const std::string& action = w[2];
  const std::string& file = w[3];
  if (action != "check" && action != "download" && action != "upload")
    return UsageError("unknown firmware action '" + action + "'");
  // Only upload may add a NAME, so it allows five words; check and download take exactly four.
  if (w.size() > (action == "upload" ? 5u : 4u)) return UsageError("too many words for firmware " + action);
  Connection c(o, w[1]);
  if (!c.ok()) return kExitError;
  KVN_HANDLE h = c.handle();
  if (action == "check") {
    const int32_t rc = KVN_CheckFirmWare(h, file.c_str());
    // In JSON the result object is printed even when the check fails, and the error is then
    // printed as well.
    if (o.json) std::printf("{\"accepted\": %s, \"code\": %" PRId32 "}\n", rc == 0 ? "true" : "false", rc);
    if (rc != 0) {
      PrintError("check " + file, rc);
      return kExitError;
    }
    if (!o.json) std::printf("%s: the controller takes this firmware\n", file.c_str());
    return 0;
  }
  if (action == "download") return Transfer(h, "download", file, [&] { return KVN_DownFirmWare(h, file.c_str()); });
  // With no NAME a null pointer is passed, leaving the name to the library.
  const char* name = w.size() == 5 ? w[4].c_str() : nullptr;
  return Transfer(h, "upload firmware to", file, [&] { return KVN_UpFirmFile(h, file.c_str(), name); });
}

int Download(const Options& o) {
  Arguments a;
  std::string error;
  if (!SplitArguments(o.words, {}, {"--ram"}, &a, &error)) return UsageError(error);
  const Words& w = a.words;
  if (w.size() < 3 || w.size() > 4) return UsageError("download needs ADDRESS, FILE.kpk and at most a NAME");
  const bool ram = a.Option("--ram") != nullptr;
  // With --ram a NAME is refused rather than ignored, since the RAM call takes none.
  if (ram && w.size() == 4) return UsageError("a package for RAM takes no NAME");
  Connection c(o, w[1]);
  if (!c.ok()) return kExitError;
  KVN_HANDLE h = c.handle();
  const std::string& file = w[2];
  const char* name = w.size() == 4 ? w[3].c_str() : nullptr;
  return Transfer(h, "download", file,
                  [&] { return ram ? KVN_DownKpkToRamAndRun(h, file.c_str()) : KVN_DownKpk(h, file.c_str(), name); });
}

// Project images hold a 64-byte header and 36 bytes per member; projects
// have at most 1000 members.
constexpr size_t kProjectImageSize = 64 + 36 * 1000;
constexpr size_t kDirectorySize = 272;

int Build(const Options& o) {
  Arguments a;
  std::string error;
  if (!SplitArguments(o.words, {"-o", "--password", "--identity"}, {}, &a, &error)) return UsageError(error);
  const std::string* out = a.Option("-o");
  // Exactly one PROJECT after build is allowed, and -o must name a non-empty file.
  if (a.words.size() != 2 || !out || out->empty()) return UsageError("build needs PROJECT.kpj and -o FILE.kpk");
  unsigned long identity = 0;
  // --identity runs from 0 to 0xFFFFFFFF and stays 0 when absent.
  if (const std::string* id = a.Option("--identity"); id && !ParseUnsigned(id->c_str(), 0xFFFFFFFFul, &identity))
    return UsageError("bad --identity '" + *id + "'");
  const std::string* password = a.Option("--password");
  std::vector<uint8_t> image(kProjectImageSize);
  std::vector<char> directory(kDirectorySize);
  const std::string& project = a.words[1];
  // The library reads a project file as its INI reader would, where a
  // missing file is a project without members; a person means a mistake.
  if (FILE* f = std::fopen(project.c_str(), "rb")) {
    // The file is opened only to test that it can be opened and is closed at once; the library
    // opens it itself.
    std::fclose(f);
  } else {
    PrintError("read " + project, kErrFileNotFound);
    return kExitError;
  }
  // Fills image and directory from the project; KVN_MakeKpk2 then reads both, so this call must
  // come first.
  if (int32_t rc = KVN_MakeMultiFileKpj(image.data(), directory.data(), project.c_str()); rc != 0) {
    PrintError("read " + project, rc);
    return kExitError;
  }
  if (int32_t rc = KVN_MakeKpk2(image.data(), directory.data(), out->c_str(), password ? password->c_str() : nullptr,
                                uint32_t(identity));
      rc != 0) {
    PrintError("build " + *out, rc);
    return kExitError;
  }
  struct stat built {};
  // The size is -1 when stat fails, and it is printed as -1 rather than treated as an error.
  const long long bytes = ::stat(out->c_str(), &built) == 0 ? static_cast<long long>(built.st_size) : -1;
  if (o.json)
    std::printf("{\"package\": %s, \"bytes\": %lld}\n", JsonString(*out).c_str(), bytes);
  else
    std::printf("%s: %lld bytes\n", out->c_str(), bytes);
  return 0;
}

}  // namespace

bool IsTransferCommand(const std::string& word) {
  // These names must match the branches of RunTransferCommand.
  for (const char* name : {"files", "3file", "flash", "log", "firmware", "download", "build"})
    if (word == name) return true;
  return false;
}

int RunTransferCommand(const Options& o) {
  const std::string& sub = o.words[0];
  if (sub == "files") return FileArea(o, kFiles);
  if (sub == "3file") return FileArea(o, k3Files);
  if (sub == "flash") return Flash(o);
  if (sub == "log") return Log(o);
  if (sub == "firmware") return Firmware(o);
  if (sub == "download") return Download(o);
  if (sub == "build") return Build(o);
  // -1 is reached only for a word that IsTransferCommand refuses.
  return -1;
}

}  // namespace kvn
