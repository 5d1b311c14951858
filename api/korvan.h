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

/* Project images (64-byte header, 36 bytes per member) are caller buffers.
 * Paths use backslashes; on POSIX a forward slash separates too. Paths
 * longer than 271 characters are refused with 20013. */

/* Builds an enciphered program package from a binary project image file and
 * the member files in that file's directory, and writes it to kpkFile (the
 * file is replaced whole or not at all). password may be null. */
KVN_API int32_t KVN_MakeKpk(const char* kpjImageFile, const char* kpkFile, const char* password, uint32_t identity);

/* The same from a project image in memory and the directory its members lie
 * in. The image's records receive size estimates. */
KVN_API int32_t KVN_MakeKpk2(uint8_t* kpjImage, const char* memberDir, const char* kpkFile, const char* password,
                             uint32_t identity);

/* Makes a compiled library file from a ".bas" or ".plc" source. */
KVN_API int32_t KVN_MakeKlib(const char* sourceFile, const char* klibFile);

/* The library kind of a ".klb" file: 2 BASIC, 3 PLC (kind may be null). */
KVN_API int32_t KVN_GetKlibFileType(const char* klibFile, int32_t* kind);

/* The "global" lines of a BASIC library or the labels of a PLC library, as
 * text cut to size bytes with its terminating zero; the rest of the buffer
 * is zeroed. */
KVN_API int32_t KVN_GetKlibGlobalDefine(const char* klibFile, char* text, uint32_t size);

/* A one-record project image for a ".bas" or ".plc" file. directory (272
 * bytes, may be null) receives the file's directory. The image needs 100
 * bytes. */
KVN_API int32_t KVN_MakeOneFileKpj(uint8_t* kpjImage, char* directory, const char* programFile);

/* The project image of a ".kpj" project file, sizes and hashes 0. The image
 * needs 64 + 36 * 1000 bytes (or 64 + 36 * n for a known n). */
KVN_API int32_t KVN_MakeMultiFileKpj(uint8_t* kpjImage, char* directory, const char* projectFile);

/* Reads a binary project image file and writes it to out, completed with
 * every member's stored size and hash; 20030 when size is too small. */
KVN_API int32_t KVN_MakeRealKpj(const char* kpjImageFile, uint8_t* out, uint32_t size);

/* Completes a project image in place with every member's stored size and
 * hash. memberDir is used as given (end it with a separator) and may be
 * null or empty. */
KVN_API int32_t KVN_MakeRealKpjMem(const char* memberDir, uint8_t* kpjImage);

/* ---- String hash and panel-file coding --------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* KORVAN_H */
