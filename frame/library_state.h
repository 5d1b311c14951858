#pragma once
// Whether the library's start-up succeeded. A load cannot be refused here, so
// after a failed start-up the library stays loaded but unusable: exported
// functions that need it (connections, the cipher) check LibraryReady() and
// return LibraryStartupError() instead of running.
#include <cstdint>

namespace korvan::frame {

// True unless a start-up failed (also before any start-up ran, as in unit
// tests that link the core directly).
bool LibraryReady();

// 0, or the code of the failed start-up step: 20006 when the socket layer
// did not start, 3212 when the cipher could not be keyed.
int32_t LibraryStartupError();

}  // namespace korvan::frame
