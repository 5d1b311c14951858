/*
 * Runs link-engine requests under the connection's transaction lock, checking again once the lock
 * is held that the connection is still open. Transact also counts consecutive no-reply results
 * toward the auto-close threshold; the other calls only look for a link fault after a failure. A
 * close is put off while the BASIC semaphore is held: TryWait probes it and gives it back at once,
 * and GiveBasic runs the close that was put off.
 */
#include "connection/transaction.h"

#include "frame/error_codes.h"

namespace korvan::connection {
namespace {

// A failed link closes the connection as soon as no text-command sequence
// holds the BASIC semaphore.
void CloseIfFaulted(ControllerConnection& c) {
  // The semaphore is given back before CloseConnection, so the close never runs while holding it.
  if (c.core->link_fault.load() != 0 && c.basic.TryWait()) {
    c.basic.Release();
    CloseConnection(c);
  }
}

// Runs op under the transaction lock, refusing a connection that was closed
// while the caller waited for the lock.
template <typename Op>
int32_t Locked(ControllerConnection& c, Op op) {
  c.transaction_lock.Wait();
  int32_t rc = c.IsOpen() ? op() : kErrInvalidHandle;
  c.transaction_lock.Release();
  return rc;
}

template <typename Op>
int32_t Untallied(ControllerConnection& c, Op op) {
  // Saves waiting for the lock on a connection already closed; Locked checks again afterwards.
  if (!c.IsOpen()) return kErrInvalidHandle;
  int32_t rc = Locked(c, op);
  // Only a failure looks for a link fault; a success costs no semaphore probe.
  if (rc != kOk) CloseIfFaulted(c);
  return rc;
}

// A missing buffer: 20002 on an open connection, 20009 on a closed one.
int32_t MissingBuffer(const ControllerConnection& c) { return c.IsOpen() ? kErrBadArgument : kErrInvalidHandle; }

}  // namespace

int32_t Transact(ControllerConnection& c, const uint8_t* request, uint8_t* reply) {
  if (!c.IsOpen()) return kErrInvalidHandle;
  // A closed connection reports 20009 before a missing buffer is looked at.
  if (!request || !reply) return kErrBadArgument;
  int32_t rc = Locked(c, [&] { return c.engine().Request(request, reply, c.timeout()); });
  if (rc == kOk) {
    c.consecutive_timeouts.store(0);
    return kOk;
  }
  uint32_t threshold = c.auto_close_threshold.load();
  // With threshold 3, two no-replies count 1 and 2 and the third reaches 3 and closes; threshold 0
  // turns this off, and any other error resets the count.
  if (rc == kLinkNoReply && threshold > 0) {
    uint32_t count = c.consecutive_timeouts.fetch_add(1) + 1;
    if (count >= threshold) {
      if (!c.basic.TryWait()) {
        // A text-command sequence is running: its end closes the connection.
        c.core->link_fault.store(kLinkNoReply);
        return rc;
      }
      c.basic.Release();
      CloseConnection(c);
      return rc;
    }
  } else {
    c.consecutive_timeouts.store(0);
  }
  CloseIfFaulted(c);
  return rc;
}

int32_t TransactNoReply(ControllerConnection& c, const uint8_t* message) {
  if (!message) return MissingBuffer(c);
  // Used by the keep-alive; posts do not touch the time-out count.
  return Untallied(c, [&] { return c.engine().Post(message); });
}

int32_t TransactReadCoils(ControllerConnection& c, uint16_t start, uint16_t quantity, uint8_t* coils) {
  // Quantity 0 lets the buffer be null.
  if (quantity && !coils) return MissingBuffer(c);
  return Untallied(c, [&] { return c.engine().ReadCoils(start, quantity, coils, c.timeout()); });
}

int32_t TransactWriteCoils(ControllerConnection& c, uint16_t start, uint16_t quantity, const uint8_t* coils) {
  if (quantity && !coils) return MissingBuffer(c);
  return Untallied(c, [&] { return c.engine().WriteCoils(start, quantity, coils, c.timeout()); });
}

int32_t TransactReadRegisters(ControllerConnection& c, uint16_t start, uint16_t quantity, uint16_t* values) {
  if (quantity && !values) return MissingBuffer(c);
  return Untallied(c, [&] { return c.engine().ReadRegisters(start, quantity, values, c.timeout()); });
}

int32_t TransactWriteRegisters(ControllerConnection& c, uint16_t start, uint16_t quantity, const uint16_t* values) {
  if (quantity && !values) return MissingBuffer(c);
  return Untallied(c, [&] { return c.engine().WriteRegisters(start, quantity, values, c.timeout()); });
}

void TakeBasic(ControllerConnection& c) { c.basic.Wait(); }

bool TryTakeBasic(ControllerConnection& c) { return c.basic.TryWait(); }

// The give-back comes first so that the probe in CloseIfFaulted can take the semaphore and run a
// close put off during the sequence.
void GiveBasic(ControllerConnection& c) {
  c.basic.Release();
  CloseIfFaulted(c);
}

}  // namespace korvan::connection
