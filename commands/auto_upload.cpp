/*
 * Stores null as the connection's auto-upload callback in its PushState.
 */
#include "commands/auto_upload.h"

#include "commands/push_state.h"

namespace korvan::commands {

void StopAutoUpload(ControllerConnection& c) { c.State<PushState>().auto_upload_callback.store(nullptr); }

}  // namespace korvan::commands
