// Load and unload of the shared library. The start-up order is the frame's;
// the steps of the layers above it are put together here, the one place that
// sees them all. Only the shared library has this file: tests that link the
// layers run the start-up steps they need themselves.
#include "connection/connection.h"
#include "frame/error_codes.h"
#include "frame/startup.h"
#include "platform/library_entry.h"
#include "platform/socket_layer.h"
#include "project/ksecure.h"

namespace {

korvan::frame::StartupSteps LibrarySteps() {
  korvan::frame::StartupSteps steps;
  steps.start_sockets = korvan::platform::StartSocketLayer;
  steps.key_cipher = korvan::project::KsecureInit;
  steps.create_connection_table = korvan::connection::CreateConnectionTable;
  steps.release_connections = korvan::connection::ReleaseAllConnections;
  return steps;
}

bool Load() noexcept {
  try {
    return korvan::frame::LibraryStartup(LibrarySteps()) == korvan::kOk;
  } catch (...) {
    return false;
  }
}

void Unload() noexcept {
  try {
    korvan::frame::LibraryExit(LibrarySteps());
  } catch (...) {
  }
}

}  // namespace

KORVAN_LIBRARY_ENTRY(Load, Unload)
