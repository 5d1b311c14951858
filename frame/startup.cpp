#include "frame/startup.h"

#include <atomic>

#include "connection/connection.h"
#include "frame/config.h"
#include "frame/debug.h"
#include "frame/error_codes.h"
#include "frame/library_state.h"
#include "frame/log.h"
#include "platform/debug_out.h"
#include "platform/module_path.h"
#include "platform/socket_layer.h"
#include "project/ksecure.h"

namespace korvan::frame {
namespace {

constinit std::atomic<int32_t> g_startup_error{0};

int32_t Fail(int32_t code, const char* message) {
  g_startup_error.store(code, std::memory_order_release);
  platform::ShowStartupFailure(message);
  return code;
}

}  // namespace

bool LibraryReady() { return g_startup_error.load(std::memory_order_acquire) == kOk; }

int32_t LibraryStartupError() { return g_startup_error.load(std::memory_order_acquire); }

int32_t LibraryStartup(const StartupSteps& steps) {
  g_startup_error.store(kOk, std::memory_order_release);

  // The locale is the host application's: a shared library that switched the
  // whole process to the user's locale would change how the application itself
  // classifies and formats text. Numbers are formatted and parsed with a
  // decimal point by locale-independent code (std::to_chars/from_chars or the
  // "C" locale explicitly) wherever the library handles them.

  bool (*start_sockets)() = steps.start_sockets ? steps.start_sockets : platform::StartSocketLayer;
  if (!start_sockets()) return Fail(kErrOs, kSocketStartFailure);

  DebugReset();
  DebugSwitch(2);

  int32_t (*key_cipher)() = steps.key_cipher ? steps.key_cipher : project::KsecureInit;
  if (int32_t rc = key_cipher(); rc != kOk) return Fail(rc, kCipherStartFailure);

  if (steps.create_connection_table) {
    steps.create_connection_table();
  } else {
    connection::ConnectionTableUsed();  // the first use builds the table
  }

  Config config = ReadConfig(steps.config_path.empty() ? ConfigPath() : steps.config_path);
  if (config.log_level != 0 && config.default_log_file) platform::CreateParentDirectories(config.log_file);
  OpenLog(config.log_level, config.log_file);  // a log that cannot be opened is simply absent
  return kOk;
}

void LibraryExit() {
  connection::ReleaseAllConnections();
  CloseLog();
}

}  // namespace korvan::frame
