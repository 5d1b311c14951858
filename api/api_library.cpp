// Load and unload of the shared library. Only the shared library runs these;
// the core's unit tests call the start-up and exit directly.
#include "frame/startup.h"

namespace {

__attribute__((constructor)) void KorvanLibraryLoad() {
  try {
    korvan::frame::LibraryStartup();
  } catch (...) {
  }
}

__attribute__((destructor)) void KorvanLibraryUnload() {
  try {
    korvan::frame::LibraryExit();
  } catch (...) {
  }
}

}  // namespace
