/*
 * Runs a pointer-sized field as a system slim reader/writer lock, taken and released in exclusive
 * mode only.
 */
#include "platform/static_mutex.h"

#include <windows.h>

namespace korvan::platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*));

void StaticMutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)); }

void StaticMutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)); }

}  // namespace korvan::platform
