#include "frame/library_state.h"

// Placeholder until start-up lands.
namespace korvan::frame {

bool LibraryReady() { return true; }

}  // namespace korvan::frame
