#pragma once
// Library start-up and exit. The shared library runs them when it is loaded
// and unloaded; tests call them directly.
#include <cstdint>
#include <string>

namespace korvan::frame {

// Messages shown when a start-up step fails.
inline constexpr char kSocketStartFailure[] = "Windows 通信端口初始化失败。";
inline constexpr char kCipherStartFailure[] = "Ksecure init error.";

struct StartupSteps {
  bool (*start_sockets)() = nullptr;            // default: the platform's socket layer
  int32_t (*key_cipher)() = nullptr;            // default: KsecureInit
  void (*create_connection_table)() = nullptr;  // default: the connection table
  std::string config_path;                      // default: ConfigPath()
};

// In order: locale (the user's, with numbers always in the C form), socket
// layer, debug output, cipher key, connection table, configuration and log.
// A failing socket or cipher step shows its message once, stops the start-up
// and leaves the library not ready (LibraryStartupError). Returns that code
// or 0.
int32_t LibraryStartup(const StartupSteps& steps = {});

// Releases every connection in the table and closes the log.
void LibraryExit();

}  // namespace korvan::frame
