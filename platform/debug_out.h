#pragma once
// The debugger channel and the start-up failure message. On POSIX debug text
// goes to standard error only when the environment variable KORVAN_DEBUG is
// set to something other than "" or "0"; otherwise it is dropped.
namespace korvan::platform {

using DebugSinkFn = void (*)(const char* text);

void DebugOut(const char* text);

// Tells the user that the library could not start (a message box where there
// is one; standard error here).
void ShowStartupFailure(const char* text);

// Tests catch debug text; nullptr restores the normal channel.
void SetDebugSinkForTesting(DebugSinkFn sink);

}  // namespace korvan::platform
