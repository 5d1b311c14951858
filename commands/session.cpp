#include "commands/session.h"

#include "commands/auto_upload.h"
#include "commands/cycle_up_disable.h"
#include "commands/envelope.h"
#include "commands/sys_specification.h"
#include "connection/connection.h"
#include "frame/error_codes.h"
#include "frame/log.h"

namespace korvan::commands {
namespace {

void LogTimeoutSetting(const char* format, uint32_t value) {
  if (frame::LogIsOpen() && frame::LogLevel() >= 2) frame::WriteLog(format, static_cast<int>(value));
}

void StoreTimeOut(ControllerConnection* c, uint32_t ms) {
  LogTimeoutSetting("KVN_SetTimeOut(%d)\n", ms);
  c->set_timeout(ms);
}

int32_t Open(int32_t link_type, const char* connect_string, bool fast, uint32_t first_timeout, void** handle_out) {
  if (!connect_string || !handle_out) return kErrBadArgument;
  // Only the defined link types, never a value truncated into one.
  if (link_type <= 0 || link_type > 255) return kErrBadArgument;

  ConnectionRef c = connection::AllocConnection();
  if (!c) return kErrTooMany;
  int32_t rc = connection::InitConnection(static_cast<uint8_t>(link_type), connect_string, c.get());
  if (rc != kOk) {
    connection::FreeConnection(c);
    return rc;
  }

  StoreTimeOut(c.get(), first_timeout);
  KVN_SYS_SPECIFICATION spec;
  rc = GetSysSpecification(c.get(), &spec);
  if (rc != kOk) {
    // Nothing of a failed open stays behind: the caller never saw the handle.
    connection::CloseConnection(c.get());
    connection::FreeConnection(c);
    if (frame::LogIsOpen()) frame::WriteLog("%s err:%d\n", "KVN_GetSysSpecification", rc);
    return rc;
  }
  c->axis_count.store(spec.axes);
  CycleUpDisable(c.get(), kAllCycleChannels);  // result ignored
  if (fast) StoreTimeOut(c.get(), kFastOpenLaterTimeoutMs);
  uint8_t state[kTransferStateSize];
  c->windowed_transfers.store(QueryTransferState(c.get(), state) == kOk);
  *handle_out = connection::HandleOf(c.get());
  return kOk;
}

}  // namespace

int32_t OpenController(int32_t link_type, const char* connect_string, void** handle_out) {
  return Open(link_type, connect_string, false, kOpenTimeoutMs, handle_out);
}

int32_t FastOpenController(int32_t link_type, const char* connect_string, uint32_t timeout_ms, void** handle_out) {
  return Open(link_type, connect_string, true, timeout_ms, handle_out);
}

int32_t CloseController(void* handle) {
  ConnectionRef c = Pin(handle);
  if (!c) return kErrInvalidHandle;
  if (c->auto_upload_callback.load()) StopAutoUpload(c.get());
  connection::CloseConnection(c.get());
  return kOk;
}

int32_t SetTimeOut(void* handle, uint32_t ms) {
  LogTimeoutSetting("KVN_SetTimeOut(%d)\n", ms);
  ConnectionRef c = Pin(handle);
  if (!c) return kErrInvalidHandle;
  c->set_timeout(ms);
  return kOk;
}

int32_t GetTimeOut(void* handle, uint32_t* ms) {
  ConnectionRef c = Pin(handle);
  if (!c) return kErrInvalidHandle;
  if (!ms) return kErrBadArgument;
  *ms = c->timeout();
  return kOk;
}

int32_t SetTimeOutAutoClose(void* handle, uint32_t count) {
  LogTimeoutSetting("KVN_SetTimeOutAutoClose(%d)\n", count);
  ConnectionRef c = Pin(handle);
  if (!c) return kErrInvalidHandle;
  c->auto_close_threshold.store(count);
  return kOk;
}

int32_t GetTimeOutAutoClose(void* handle, uint32_t* count) {
  ConnectionRef c = Pin(handle);
  if (!c) return kErrInvalidHandle;
  if (!count) return kErrBadArgument;
  *count = c->auto_close_threshold.load();
  return kOk;
}

float GetProgress(void* handle) {
  ConnectionRef c = Pin(handle);
  return c ? c->progress.load() : 0.0f;
}

uint8_t GetConnectType(void* handle) {
  ConnectionRef c = Pin(handle);
  return c ? c->link_type() : 255;
}

const char* GetConnectString(void* handle) {
  ConnectionRef c = Pin(handle);
  return c ? c->connect_string() : nullptr;
}

}  // namespace korvan::commands
