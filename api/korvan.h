/*
 * korvan: host-side communication library for programmable motion
 * controllers. Plain C interface (C99 and C++), every function returns a
 * 32-bit error code (0 = success) unless its comment says otherwise.
 */
#ifndef KORVAN_H
#define KORVAN_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KVN_BUILDING_LIBRARY)
#    define KVN_API __declspec(dllexport)
#  else
#    define KVN_API __declspec(dllimport)
#  endif
#else
#  define KVN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque connection handle. */
typedef void* KVN_HANDLE;

/* Link types for KVN_Open. */
#define KVN_LINK_SERIAL 1
#define KVN_LINK_ETHERNET 2
#define KVN_LINK_PCI 4
#define KVN_LINK_LOCAL 5

/* ---- Open, close, time-outs and connection accessors ------------------- */

/* ---- Error descriptions, version and log ------------------------------- */

/* Writes the library version as "major.minor.build.revision" (24 chars). */
KVN_API int32_t KVN_GetDllVersion(char* text);

/* ---- Controller specification and pass-through command ----------------- */

/* ---- Package building, compiled libraries and project files ------------ */

/* ---- String hash and panel-file coding --------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* KORVAN_H */
