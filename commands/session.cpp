/*
 * Open runs one sequence for both open styles: it takes a table entry, sets up its transport,
 * queries the specification under the first time-out, records the axis count, switches off cyclic
 * upload and then probes windowed transfers. The handle is handed out only when all of that
 * worked. Close removes the auto-upload callback before the transport shuts.
 */
#include "commands/session.h"

#include "commands/controller_facts.h"
#include "commands/cyclic_upload.h"
#include "commands/envelope.h"
#include "commands/push.h"
#include "commands/specification.h"
#include "frame/error_codes.h"
#include "frame/log.h"

namespace korvan::commands {
namespace {

void StoreTimeOut(ControllerConnection& c, uint32_t ms) {
  LogSetting("KVN_SetTimeOut(%d)\n", ms);
  c.set_timeout(ms);
}

int32_t Open(int32_t link_type, const char* connect_string, bool fast, uint32_t first_timeout, void** handle_out) {
  if (!connect_string || !handle_out) return kErrBadArgument;
  // Only the defined link types, never a value truncated into one.
  if (link_type <= 0 || link_type > 255) return kErrBadArgument;

  // Installed before the first exchange, so pushes that arrive during the specification query
  // already reach the handler.
  InstallPushHandler();
  connection::ConnectionRef c = connection::AllocConnection();
  if (!c) return kErrTooMany;
  int32_t rc = connection::InitConnection(static_cast<uint8_t>(link_type), connect_string, *c);
  if (rc != kOk) {
    connection::FreeConnection(c);
    return rc;
  }

  // A fast open's own time-out governs only this query; the later 3000 ms is set once it has
  // succeeded.
  StoreTimeOut(*c, first_timeout);
  KVN_SYS_SPECIFICATION spec;
  rc = GetSysSpecification(*c, &spec);
  if (rc != kOk) {
    // Nothing of a failed open stays behind: the caller never saw the handle.
    connection::CloseConnection(*c);
    connection::FreeConnection(c);
    if (frame::LogIsOpen()) frame::WriteLog("%s err:%d\n", "KVN_GetSysSpecification", rc);
    return rc;
  }
  ControllerFacts& facts = c->State<ControllerFacts>();
  facts.axis_count.store(spec.axes);
  CycleUpDisable(*c, kAllCycleChannels);  // result ignored
  if (fast) StoreTimeOut(*c, kFastOpenLaterTimeoutMs);
  TransferStateReport state;
  // True only when the query succeeds; its report is not otherwise used here.
  facts.windowed_transfers.store(QueryTransferState(*c, &state) == kOk);
  *handle_out = connection::HandleOf(*c);
  return kOk;
}

}  // namespace

void LogSetting(const char* format, uint32_t value) {
  // The value is cast to int to match the single %d in format.
  if (frame::LogIsOpen() && frame::LogLevel() >= 2) frame::WriteLog(format, static_cast<int>(value));
}

int32_t OpenController(int32_t link_type, const char* connect_string, void** handle_out) {
  return Open(link_type, connect_string, false, kOpenTimeoutMs, handle_out);
}

int32_t FastOpenController(int32_t link_type, const char* connect_string, uint32_t timeout_ms, void** handle_out) {
  return Open(link_type, connect_string, true, timeout_ms, handle_out);
}

void CloseController(ControllerConnection& c) {
  // This comes before the close, because asking the controller to stop needs a connection that can
  // still send.
  StopAutoUpload(c);
  connection::CloseConnection(c);
}

}  // namespace korvan::commands
