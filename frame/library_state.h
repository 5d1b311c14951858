#pragma once
// Whether the library's start-up succeeded. A load cannot be refused here, so
// after a failed start-up the library stays loaded but unusable: the exported
// functions that need it check LibraryReady() at the boundary and return
// 20006 instead of running (api::kErrNotReady); LibraryStartupError() says
// which step failed.
#include <cstdint>

namespace korvan::frame {

// True unless a start-up failed (also before any start-up ran, as in unit
// tests that link the core directly).
bool LibraryReady();

// 0, or the code of the failed start-up step: 20006 when the socket layer
// did not start, 3212 when the cipher could not be keyed.
int32_t LibraryStartupError();

// Set by the start-up: 0 when it begins, the step's code when one fails.
void SetLibraryStartupError(int32_t code);

}  // namespace korvan::frame
