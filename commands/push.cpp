#include "commands/push.h"

#include <cstring>
#include <mutex>
#include <span>

#include "commands/command_numbers.h"
#include "commands/cyclic_upload.h"
#include "commands/message.h"
#include "commands/push_state.h"
#include "commands/text_command.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::commands {
namespace {

void CallAutoUpload(ControllerConnection& c, PushState& p, const uint8_t* message, uint16_t length) {
  std::lock_guard<std::mutex> running(p.callback_running);
  const AutoUpCallback callback = p.auto_upload_callback.load();
  if (!callback) return;
  // A copy with room for the zero after it whatever the message's size (the
  // receive buffer has none behind a message of the largest size), and one
  // the callback cannot corrupt the link's buffer through.
  char data[kMessageBufferSize + 1];
  const uint32_t n = length - kPushHeaderSize;
  std::memcpy(data, message + kPushHeaderSize, n);
  data[n] = '\0';
  p.callback_thread.store(std::this_thread::get_id());
  callback(c.handle(), LoadLe32(message + 6), n, data);
  p.callback_thread.store(std::thread::id{});
}

// Returns once no call of a callback is running, unless this thread is the
// one running it.
void WaitForCallback(PushState& p) {
  if (p.callback_thread.load() == std::this_thread::get_id()) return;
  std::lock_guard<std::mutex> running(p.callback_running);
}

}  // namespace

void HandlePush(ControllerConnection& c, const uint8_t* message) {
  const uint16_t length = LoadLe16(message);
  if (length < kPushHeaderSize) return;
  const uint16_t type = LoadLe16(message + 2);
  const uint16_t sequence = LoadLe16(message + 4);
  PushState& p = c.State<PushState>();
  if (p.last_sequence.exchange(sequence) == sequence) return;
  if (type == kPushCycleData)
    StoreCycleData(c, std::span<const uint8_t>(message, length));
  else if (type == kPushAutoUpload)
    CallAutoUpload(c, p, message, length);
}

void InstallPushHandler() { connection::SetPushHandler(HandlePush); }

int32_t SetAutoUpCallBack(ControllerConnection& c, AutoUpCallback callback) {
  const int32_t rc = DirectCommand(c, callback ? "IFAUTOUP_PORT=1" : "IFAUTOUP_PORT=0", nullptr, 0);
  if (rc != kOk) return rc;
  PushState& p = c.State<PushState>();
  p.auto_upload_callback.store(callback);
  WaitForCallback(p);
  return kOk;
}

void StopAutoUpload(ControllerConnection& c) {
  PushState& p = c.State<PushState>();
  if (!p.auto_upload_callback.load()) return;
  SetAutoUpCallBack(c, nullptr);
  p.auto_upload_callback.store(nullptr);
  WaitForCallback(p);
}

}  // namespace korvan::commands
