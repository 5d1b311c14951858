#pragma once
// The version stamped into the file that holds this code.
#include <cstdint>

namespace korvan::platform {

// Major, minor, build and revision. Windows reads the file's version
// resource (false when it has none or it cannot be loaded); ELF files carry
// no such resource, so there it is the version the build was given.
bool ModuleFileVersion(uint16_t parts[4]);

}  // namespace korvan::platform
