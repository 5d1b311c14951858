#include "platform/event.h"

#include <windows.h>

#include <new>

namespace korvan::platform {

Event::Event(bool manual_reset, bool initially_set)
    : handle_(CreateEventW(nullptr, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, nullptr)) {
  // Only exhausted system resources refuse an event; callers meet that the
  // way they meet exhausted memory.
  if (!handle_) throw std::bad_alloc();
}

Event::~Event() { CloseHandle(handle_); }

void Event::Set() { SetEvent(handle_); }

void Event::Reset() { ResetEvent(handle_); }

bool Event::Wait(uint32_t ms) { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }

}  // namespace korvan::platform
