/* Loads the library named on the command line like an application would,
 * calls a few functions by name and unloads it. Prints what it saw. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

typedef int32_t (*version_fn)(char*);
typedef const char* (*description_fn)(int32_t);
typedef int32_t (*get_state_fn)(void*, uint8_t*);
typedef void (*write_log_fn)(const char*, ...);

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    printf("dlopen failed: %s\n", dlerror());
    return 3;
  }
  version_fn version = (version_fn)dlsym(lib, "KVN_GetDllVersion");
  description_fn describe = (description_fn)dlsym(lib, "KVN_GetErrcodeDescription");
  get_state_fn get_state = (get_state_fn)dlsym(lib, "KVN_GetState");
  write_log_fn write_log = (write_log_fn)dlsym(lib, "KVN_WriteLog");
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
  write_log("probe line %d\n", 7);
  fflush(stdout);
  if (dlclose(lib) != 0) return 5;
  printf("unloaded\n");
  return 0;
}
