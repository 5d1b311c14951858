#pragma once
// The controller's command line from the host: texts sent in pieces that fit
// its free input space (command 2 after command 3), printed output collected
// until it reports idle (command 4), the direct command (5) and the queries
// built on it, lock and unlock, batch lines (7), and the connection's BASIC
// semaphore that keeps one caller's exchanges together.
//
// The execute family takes the BASIC semaphore for its whole sequence and
// releases it on every path; the semaphore is not re-entrant, so a thread
// that holds it through SignalBasicP must not call them.
#include <cstdint>

#include "connection/connection.h"

namespace korvan::commands {

using connection::ControllerConnection;

// Output state of command 4.
inline constexpr uint8_t kOutputMore = 0;
inline constexpr uint8_t kOutputIdle = 2;

// Query texts are built in this many bytes, their zero included.
inline constexpr size_t kQueryTextSize = 64;
// The direct-command answer of a query is read into this many bytes.
inline constexpr uint32_t kQueryAnswerSize = 512;
// Passwords have fewer characters than this.
inline constexpr size_t kPasswordLimit = 16;

// Runs text and collects its output into response (capacity bytes, a zero
// after the output when there is room). 20003 when the command line does
// not become idle, take the text or finish within timeout_ms; 20030 when the
// output does not fit (what fitted stays).
int32_t Execute(ControllerConnection& connection, const char* text, uint32_t timeout_ms, char* response,
                uint32_t capacity);
// Sends text only.
int32_t ExecuteNoAck(ControllerConnection& connection, const char* text, uint32_t timeout_ms);
// Waits until the command line is idle, discarding its output.
int32_t ExecuteWaitDown(ControllerConnection& connection, uint32_t timeout_ms);
// Reads output until the controller has no more for now.
int32_t ExecuteGetReceive(ControllerConnection& connection, char* buffer, uint32_t capacity, uint32_t* length,
                          uint8_t* idle);
// The free input space; 0 when the command fails.
uint32_t ExecuteGetRemainBuffSpace(ControllerConnection& connection);

// Command 5: text and its zero; the answer into response (capacity bytes,
// a zero after it when there is room). 20100 when the answer is longer.
int32_t DirectCommand(ControllerConnection& connection, const char* text, char* response, uint32_t capacity);
int32_t GlobalVarGet(ControllerConnection& connection, const char* name, float* value);
int32_t GlobalArrayGet(ControllerConnection& connection, const char* name, int32_t index, float* value);

// "Lock(password)" and "UnLock(password)" on the command line; the password
// is checked by the caller (fewer than 16 characters).
int32_t Lock(ControllerConnection& connection, const char* password);
int32_t UnLock(ControllerConnection& connection, const char* password);
// Whether a password may be sent.
bool PasswordFits(const char* password);

// Command 7: rows x columns 32-bit values under column identifiers (the low
// byte of each). out (may be null) receives the 32-bit value at reply data
// offset 4.
int32_t MultiLineN(ControllerConnection& connection, int32_t mode, int32_t flags, int32_t rows, int32_t columns,
                   const int32_t* column_ids, const void* values, int32_t* out);

// The BASIC semaphore for the application.
void SignalBasicP(ControllerConnection& connection);
void SignalBasicV(ControllerConnection& connection);

}  // namespace korvan::commands
