// Package building, compiled libraries and project files.
#include "api/boundary.h"
#include "frame/error_codes.h"
#include "korvan.h"
#include "project/klib.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "project/project_file.h"

using namespace korvan;

extern "C" KVN_API int32_t KVN_MakeKpk(const char* kpjImageFile, const char* kpkFile, const char* password,
                                      uint32_t identity) {
  return api::GuardLogged("KVN_MakeKpk", [&] {
    if (!kpjImageFile || !kpkFile) return kErrBadArgument;
    return project::WriteKpkFileFromImageFile(kpjImageFile, kpkFile, password, identity);
  });
}

extern "C" KVN_API int32_t KVN_MakeKpk2(uint8_t* kpjImage, const char* memberDir, const char* kpkFile,
                                       const char* password, uint32_t identity) {
  return api::GuardLogged("KVN_MakeKpk2", [&] {
    if (!kpjImage || !kpkFile) return kErrBadArgument;
    return project::WriteKpkFile(kpjImage, memberDir ? memberDir : "", kpkFile, password, identity);
  });
}

extern "C" KVN_API int32_t KVN_MakeKlib(const char* sourceFile, const char* klibFile) {
  return api::GuardLogged("KVN_MakeKlib", [&] {
    if (!sourceFile || !klibFile) return kErrBadArgument;
    return project::MakeKlib(sourceFile, klibFile);
  });
}

extern "C" KVN_API int32_t KVN_GetKlibFileType(const char* klibFile, int32_t* kind) {
  return api::GuardLogged("KVN_GetKlibFileType", [&] {
    if (!klibFile) return kErrBadArgument;
    int32_t found = 0;
    int32_t rc = project::GetKlibFileType(klibFile, found);
    if (rc == kOk && kind) *kind = found;
    return rc;
  });
}

extern "C" KVN_API int32_t KVN_GetKlibGlobalDefine(const char* klibFile, char* text, uint32_t size) {
  return api::GuardLogged("KVN_GetKlibGlobalDefine", [&] {
    if (!klibFile || !text) return kErrBadArgument;
    return project::GetKlibGlobalDefine(klibFile, text, size);
  });
}

extern "C" KVN_API int32_t KVN_MakeOneFileKpj(uint8_t* kpjImage, char* directory, const char* programFile) {
  return api::GuardLogged("KVN_MakeOneFileKpj", [&] {
    if (!kpjImage || !programFile) return kErrBadArgument;
    return project::MakeOneFileKpj(kpjImage, directory, programFile);
  });
}

extern "C" KVN_API int32_t KVN_MakeMultiFileKpj(uint8_t* kpjImage, char* directory, const char* projectFile) {
  return api::GuardLogged("KVN_MakeMultiFileKpj", [&] {
    if (!kpjImage || !projectFile) return kErrBadArgument;
    return project::MakeMultiFileKpj(kpjImage, directory, projectFile);
  });
}

extern "C" KVN_API int32_t KVN_MakeRealKpj(const char* kpjImageFile, uint8_t* out, uint32_t size) {
  return api::GuardLogged("KVN_MakeRealKpj", [&] {
    if (!kpjImageFile || !out) return kErrBadArgument;
    return project::MakeRealKpj(kpjImageFile, out, size);
  });
}

extern "C" KVN_API int32_t KVN_MakeRealKpjMem(const char* memberDir, uint8_t* kpjImage) {
  return api::GuardLogged("KVN_MakeRealKpjMem", [&] {
    if (!kpjImage) return kErrBadArgument;
    return project::MakeRealKpjMem(memberDir ? memberDir : "", kpjImage);
  });
}
