/* Loads the library named on the command line like an application would,
 * calls a few functions by name and unloads it. Prints what it saw. */
#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
/* Each platform supplies the same four wrappers; LoadError's return type differs, so
   LOAD_ERROR_FORMAT supplies the matching printf conversion. */
typedef HMODULE Library;
static Library Load(const char* path) { return LoadLibraryA(path); }
static void* Find(Library lib, const char* name) { return (void*)GetProcAddress(lib, name); }
static int Unload(Library lib) { return FreeLibrary(lib) ? 0 : 1; }
static unsigned long LoadError(void) { return GetLastError(); }
#define LOAD_ERROR_FORMAT "error %lu"
#else
#include <dlfcn.h>
typedef void* Library;
/* RTLD_NOW resolves every symbol at load time, so an unresolved dependency makes this return null
   rather than failing at a later call; RTLD_LOCAL keeps the library's symbols out of later
   lookups. */
static Library Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Library lib, const char* name) { return dlsym(lib, name); }
static int Unload(Library lib) { return dlclose(lib); }
static const char* LoadError(void) { return dlerror(); }
#define LOAD_ERROR_FORMAT "%s"
#endif

/* The pointer types follow the exported signatures; a handle is passed as void*, and open_fn
   returns the opened handle through its last argument. */
typedef int32_t (*version_fn)(char*);
typedef const char* (*description_fn)(int32_t);
typedef int32_t (*get_state_fn)(void*, uint8_t*);
typedef void (*write_log_fn)(const char*, ...);
typedef int32_t (*open_fn)(int32_t, const char*, void**);
typedef int32_t (*set_u32_fn)(void*, uint32_t);
typedef int32_t (*close_fn)(void*);

/* With a controller address: open it over Ethernet, change the time-out and
 * the auto-close threshold, close. */
static void TalkTo(Library lib, const char* address) {
  open_fn open = (open_fn)Find(lib, "KVN_Open");
  set_u32_fn set_timeout = (set_u32_fn)Find(lib, "KVN_SetTimeOut");
  set_u32_fn set_auto_close = (set_u32_fn)Find(lib, "KVN_SetTimeOutAutoClose");
  close_fn close = (close_fn)Find(lib, "KVN_Close");
  /* All four functions must be found; otherwise the probe prints open=absent and opens nothing. */
  if (!open || !set_timeout || !set_auto_close || !close) {
    printf("open=absent\n");
    return;
  }
  void* handle = NULL;
  int32_t rc = open(2, address, &handle);
  printf("open=%d\n", rc);
  /* A failed open prints only its code, which the test reads to tell whether a connection was
     made. */
  if (rc != 0) return;
  printf("settimeout=%d\n", set_timeout(handle, 4321));
  printf("setautoclose=%d\n", set_auto_close(handle, 3));
  printf("close=%d\n", close(handle));
}

int main(int argc, char** argv) {
  /* Exit codes 2 to 5 tell which step failed: arguments, load, lookup, unload. */
  if (argc < 2) return 2;
  Library lib = Load(argv[1]);
  if (!lib) {
    printf("load failed: " LOAD_ERROR_FORMAT "\n", LoadError());
    return 3;
  }
  version_fn version = (version_fn)Find(lib, "KVN_GetDllVersion");
  description_fn describe = (description_fn)Find(lib, "KVN_GetErrcodeDescription");
  /* KVN_GetState may be absent, and the test reads getstate=absent to decide which log lines to
     expect; when it is present it is called with a null handle. */
  get_state_fn get_state = (get_state_fn)Find(lib, "KVN_GetState");
  write_log_fn write_log = (write_log_fn)Find(lib, "KVN_WriteLog");
  if (!version || !describe || !write_log) {
    printf("missing function\n");
    return 4;
  }
  char text[24] = {0};
  printf("version=%d %s\n", version(text), text);
  printf("description=%s\n", describe(20005));
  if (get_state) {
    uint8_t state = 0;
    printf("getstate=%d\n", get_state(NULL, &state));
  } else {
    printf("getstate=absent\n");
  }
  if (argc > 2) TalkTo(lib, argv[2]);
  write_log("probe line %d\n", 7);
  /* stdout is flushed before unloading, so the lines already printed survive a crash during the
     unload. */
  fflush(stdout);
  if (Unload(lib) != 0) return 5;
  printf("unloaded\n");
  return 0;
}
