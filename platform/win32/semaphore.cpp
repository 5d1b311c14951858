#include "platform/semaphore.h"

#include <windows.h>

#include <new>

namespace korvan::platform {

Semaphore::Semaphore(int32_t initial, int32_t maximum)
    : handle_(CreateSemaphoreW(nullptr, initial, maximum, nullptr)) {
  if (!handle_) throw std::bad_alloc();
}

Semaphore::~Semaphore() { CloseHandle(handle_); }

bool Semaphore::Wait(uint32_t ms) { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }

bool Semaphore::Release(int32_t count) {
  // The system refuses a release past the maximum and leaves the count.
  return count > 0 && ReleaseSemaphore(handle_, count, nullptr) != 0;
}

int32_t Semaphore::Count() {
  // The system reports the count only as a release's previous value: take
  // one (if any) and give it back.
  if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) return 0;
  LONG previous = 0;
  ReleaseSemaphore(handle_, 1, &previous);
  return previous + 1;
}

}  // namespace korvan::platform
