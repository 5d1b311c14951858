#pragma once
// KORVAN_LIBRARY_ENTRY(on_load, on_unload), written once in the exported
// layer: the system runs on_load when the shared library is loaded and
// on_unload when it is unloaded. on_load returns false for a failed start-up.
// Windows then refuses the load; an ELF constructor cannot refuse one, so
// there the library stays loaded and not ready (frame/library_state.h).
// Neither function may throw.
//
// Windows: on_unload runs when the library is freed, not when the process
// ends: by then the system has ended every other thread wherever it was,
// perhaps holding a lock that releasing the connections would wait for. (The
// log needs nothing then: every line is flushed as it is written.)
#if defined(_WIN32)
#include <windows.h>
#define KORVAN_LIBRARY_ENTRY(on_load, on_unload)                                 \
  extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {    \
    if (reason == DLL_PROCESS_ATTACH) return on_load() ? TRUE : FALSE;          \
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) on_unload();       \
    return TRUE;                                                                \
  }
#else
#define KORVAN_LIBRARY_ENTRY(on_load, on_unload)                                  \
  __attribute__((constructor)) static void KorvanLibraryLoad() { (void)on_load(); } \
  __attribute__((destructor)) static void KorvanLibraryUnload() { on_unload(); }
#endif
