/*
 * Fills the four version parts from values fixed at compile time by the KORVAN_VERSION_* macros,
 * and never fails.
 */
#include "platform/module_version.h"

namespace korvan::platform {

bool ModuleFileVersion(uint16_t parts[4]) {
  parts[0] = KORVAN_VERSION_MAJOR;
  parts[1] = KORVAN_VERSION_MINOR;
  parts[2] = KORVAN_VERSION_PATCH;
  parts[3] = KORVAN_VERSION_TWEAK;
  return true;
}

}  // namespace korvan::platform
