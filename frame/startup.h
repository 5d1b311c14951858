#pragma once
// Library start-up and exit. The steps that belong to layers above the frame
// (socket layer, cipher, connection table) come in as functions: the exported
// layer assembles them (api/api_library.cpp), tests pass their own.
#include <cstdint>
#include <string>

namespace korvan::frame {

// Messages shown when a start-up step fails.
inline constexpr char kSocketStartFailure[] = "Windows 通信端口初始化失败。";
inline constexpr char kCipherStartFailure[] = "Ksecure init error.";

// A step left empty is not run.
struct StartupSteps {
  bool (*start_sockets)() = nullptr;
  int32_t (*key_cipher)() = nullptr;
  void (*create_connection_table)() = nullptr;
  void (*release_connections)() = nullptr;  // at exit
  std::string config_path;                  // empty: ConfigPath()
};

// In order: socket layer, debug output, cipher key, connection table,
// configuration and log. The locale is left alone (see startup.cpp). A
// failing socket or cipher step shows its message once, stops the start-up
// and leaves the library not ready (LibraryStartupError). Returns that code
// or 0.
int32_t LibraryStartup(const StartupSteps& steps);

// Releases every connection (release_connections) and closes the log.
void LibraryExit(const StartupSteps& steps = {});

}  // namespace korvan::frame
