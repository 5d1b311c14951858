#include "frame/startup.h"

#include "frame/config.h"
#include "frame/debug.h"
#include "frame/error_codes.h"
#include "frame/library_state.h"
#include "frame/log.h"
#include "platform/debug_out.h"
#include "platform/module_path.h"

namespace korvan::frame {
namespace {

int32_t Fail(int32_t code, const char* message) {
  SetLibraryStartupError(code);
  platform::ShowStartupFailure(message);
  return code;
}

}  // namespace

int32_t LibraryStartup(const StartupSteps& steps) {
  SetLibraryStartupError(kOk);

  // The locale is the host application's: a shared library that switched the
  // whole process to the user's locale would change how the application itself
  // classifies and formats text. Numbers are formatted and parsed with a
  // decimal point by locale-independent code (std::to_chars/from_chars or the
  // "C" locale explicitly) wherever the library handles them.

  if (steps.start_sockets && !steps.start_sockets()) return Fail(kErrOs, kSocketStartFailure);

  DebugReset();
  DebugSwitch(2);

  if (steps.key_cipher) {
    if (int32_t rc = steps.key_cipher(); rc != kOk) return Fail(rc, kCipherStartFailure);
  }

  if (steps.create_connection_table) steps.create_connection_table();

  Config config = ReadConfig(steps.config_path.empty() ? ConfigPath() : steps.config_path);
  if (config.log_level != 0 && config.default_log_file) platform::CreateParentDirectories(config.log_file);
  OpenLog(config.log_level, config.log_file);  // a log that cannot be opened is simply absent
  return kOk;
}

void LibraryExit(const StartupSteps& steps) {
  if (steps.release_connections) steps.release_connections();
  CloseLog();
}

}  // namespace korvan::frame
