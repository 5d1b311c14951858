#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

namespace korvan::platform {
namespace {

// The process id and creation time of a living process; false when none.
bool Started(DWORD pid, FILETIME* created) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  FILETIME exited, kernel, user;
  bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
               GetProcessTimes(process, created, &exited, &kernel, &user) != 0;
  CloseHandle(process);
  return alive;
}

}  // namespace

uint32_t ProcessId() { return GetCurrentProcessId(); }

bool ProcessRunning(uint32_t id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

uint32_t ParentProcessId() {
  // The system keeps the id of the process that started this one even after
  // it ended, and may give the number to a new process. The parent counts
  // only while a process of that number lives that started before this one;
  // otherwise this reports 0, as a parent that has gone.
  const DWORD self = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  FILETIME parent_created{}, own_created{};
  if (parent == 0 || !Started(parent, &parent_created) || !Started(self, &own_created)) return 0;
  return CompareFileTime(&parent_created, &own_created) <= 0 ? parent : 0;
}

}  // namespace korvan::platform
