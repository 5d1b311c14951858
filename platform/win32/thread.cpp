#include "platform/thread.h"

#include <windows.h>

#include <utility>

#include "platform/event.h"

namespace korvan::platform {

struct Thread::State {
  std::function<void()> body;
  // The module that holds the body's code, counted once more while the
  // thread runs: a thread left running at a Stop keeps the library loaded
  // until it ends, rather than run on in unmapped code after an unload.
  HMODULE module = nullptr;
};

namespace {

// An address inside this module, whatever module that is.
void ModuleAnchor() {}

}  // namespace

Thread::~Thread() { Stop(kWaitForever); }

bool Thread::Start(std::function<void()> body) {
  if (state_) return false;
  auto state = std::make_shared<State>();
  state->body = std::move(body);
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ModuleAnchor),
                          &state->module)) {
    state->module = nullptr;
  }
  // The thread co-owns the state (and with it the body's captures).
  auto* handed = new std::shared_ptr<State>(state);
  LPTHREAD_START_ROUTINE main = [](void* parameter) -> DWORD {
    HMODULE module;
    {
      auto* owned = static_cast<std::shared_ptr<State>*>(parameter);
      std::shared_ptr<State> own = std::move(*owned);
      delete owned;
      module = own->module;
      own->body();
    }
    if (module) FreeLibraryAndExitThread(module, 0);
    return 0;
  };
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, 0, main, handed, 0, &id);
  if (!handle) {
    delete handed;
    if (state->module) FreeLibrary(state->module);
    return false;
  }
  handle_ = handle;
  id_ = id;
  state_ = std::move(state);
  return true;
}

bool Thread::Stop(uint32_t ms) {
  if (!state_) return true;
  // A thread stopping itself cannot wait for its own end; it ends when its
  // body returns.
  bool ended = !IsCurrent() && WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0;
  // Closing the handle leaves a thread that still runs to finish alone.
  CloseHandle(handle_);
  handle_ = nullptr;
  id_ = 0;
  state_.reset();
  return ended;
}

bool Thread::IsCurrent() const { return handle_ && id_ == GetCurrentThreadId(); }

}  // namespace korvan::platform
