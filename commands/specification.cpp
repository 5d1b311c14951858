/*
 * Reads the controller specification. The request carries the secure identifier as a 32-bit
 * argument, and the reply must reach the minimum length. Its data are then copied into a zeroed
 * 60-byte buffer and decoded field by field, little-endian, at fixed offsets.
 */
#include "commands/specification.h"

#include <algorithm>
#include <cstring>

#include "commands/command_numbers.h"
#include "commands/connect_secure_id.h"
#include "frame/error_codes.h"
#include "platform/byte_order.h"

namespace korvan::commands {

int32_t GetSysSpecification(ControllerConnection& c, KVN_SYS_SPECIFICATION* out) {
  if (!out) return kErrBadArgument;
  Reply reply;
  int32_t rc = Exchange(c, RequestWriter(kCmdGetSysSpecification).U32(ConnectSecureId()), reply);
  if (rc != kOk) return rc;
  if (reply.length() < kSysSpecMinReply) return kErrSpecTooShort;

  // Zeroed first so that a short reply leaves the tail fields 0: a 68-byte reply brings 58 data
  // bytes, so byte58 and byte59 stay 0.
  uint8_t d[kSysSpecSize] = {};
  const std::span<const uint8_t> data = reply.data();
  std::memcpy(d, data.data(), std::min<size_t>(data.size(), kSysSpecSize));
  KVN_SYS_SPECIFICATION s;
  s.byte0 = d[0];
  s.byte1 = d[1];
  s.byte2 = d[2];
  s.byte3 = d[3];
  s.axes = LoadLe16(d + 4);
  s.byte6 = d[6];
  s.byte7 = d[7];
  s.byte8 = d[8];
  s.byte9 = d[9];
  s.byte10 = d[10];
  s.byte11 = d[11];
  s.word12 = LoadLe32(d + 12);
  s.word16 = LoadLe32(d + 16);
  s.word20 = LoadLe32(d + 20);
  s.value24 = LoadLe16(d + 24);
  s.value26 = LoadLe16(d + 26);
  s.value28 = LoadLe16(d + 28);
  s.byte30 = d[30];
  s.byte31 = d[31];
  s.word32 = LoadLe32(d + 32);
  s.word36 = LoadLe32(d + 36);
  s.value40 = LoadLe16(d + 40);
  s.value42 = LoadLe16(d + 42);
  s.value44 = LoadLe16(d + 44);
  s.value46 = LoadLe16(d + 46);
  s.word48 = LoadLe32(d + 48);
  s.value52 = LoadLe16(d + 52);
  s.byte54 = d[54];
  s.byte55 = d[55];
  s.byte56 = d[56];
  s.byte57 = d[57];
  s.byte58 = d[58];
  s.byte59 = d[59];
  *out = s;
  return kOk;
}

}  // namespace korvan::commands
