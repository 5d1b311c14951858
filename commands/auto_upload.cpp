#include "commands/auto_upload.h"

#include "frame/error_codes.h"

namespace korvan::commands {

// Host side only until the controller switch (a direct command) lands with
// push handling.
int32_t StopAutoUpload(ControllerConnection* c) {
  if (!c || !c->IsOpen()) return kErrInvalidHandle;
  c->auto_upload_callback.store(nullptr);
  return kOk;
}

}  // namespace korvan::commands
