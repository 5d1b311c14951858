// Package building, compiled libraries and project files.
#include "api/boundary.h"
#include "frame/error_codes.h"
#include "korvan.h"
#include "project/klib.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "project/project_file.h"

using namespace korvan;

extern "C" KVN_API int32_t KVN_MakeKpk(const char* kpj_image_file, const char* kpk_file, const char* password,
                                       uint32_t identity) {
  // These entries take no handle and work only on files and buffers, so GuardLogged wraps them
  // instead of WithConnectionLogged.
  return api::GuardLogged("KVN_MakeKpk", [&] {
    if (!kpj_image_file || !kpk_file) return kErrBadArgument;
    // Only the two file names are checked; the password and identity go to
    // WriteKpkFileFromImageFile as given.
    return project::WriteKpkFileFromImageFile(kpj_image_file, kpk_file, password, identity);
  });
}

extern "C" KVN_API int32_t KVN_MakeKpk2(uint8_t* kpj_image, const char* member_dir, const char* kpk_file,
                                        const char* password, uint32_t identity) {
  return api::GuardLogged("KVN_MakeKpk2", [&] {
    if (!kpj_image || !kpk_file) return kErrBadArgument;
    // A null member_dir is replaced by an empty string before WriteKpkFile, as it is in the
    // connection-based build calls.
    return project::WriteKpkFile(kpj_image, member_dir ? member_dir : "", kpk_file, password, identity);
  });
}

extern "C" KVN_API int32_t KVN_MakeKlib(const char* source_file, const char* klib_file) {
  return api::GuardLogged("KVN_MakeKlib", [&] {
    if (!source_file || !klib_file) return kErrBadArgument;
    // Both file names are required, and MakeKlib gets them unchanged.
    return project::MakeKlib(source_file, klib_file);
  });
}

extern "C" KVN_API int32_t KVN_GetKlibFileType(const char* klib_file, int32_t* kind) {
  return api::GuardLogged("KVN_GetKlibFileType", [&] {
    if (!klib_file) return kErrBadArgument;
    // The type is read into a local, so kind is written only on kOk. A null kind is accepted, in
    // which case the type is looked up and then dropped.
    int32_t found = 0;
    int32_t rc = project::GetKlibFileType(klib_file, found);
    if (rc == kOk && kind) *kind = found;
    return rc;
  });
}

extern "C" KVN_API int32_t KVN_GetKlibGlobalDefine(const char* klib_file, char* text, uint32_t size) {
  return api::GuardLogged("KVN_GetKlibGlobalDefine", [&] {
    if (!klib_file || !text) return kErrBadArgument;
    // size is handed to GetKlibGlobalDefine as the capacity of text.
    return project::GetKlibGlobalDefine(klib_file, text, size);
  });
}

extern "C" KVN_API int32_t KVN_MakeOneFileKpj(uint8_t* kpj_image, char* directory, const char* program_file) {
  return api::GuardLogged("KVN_MakeOneFileKpj", [&] {
    if (!kpj_image || !program_file) return kErrBadArgument;
    // Unlike member_dir elsewhere, directory is passed on unchanged even when it is null.
    return project::MakeOneFileKpj(kpj_image, directory, program_file);
  });
}

extern "C" KVN_API int32_t KVN_MakeMultiFileKpj(uint8_t* kpj_image, char* directory, const char* project_file) {
  return api::GuardLogged("KVN_MakeMultiFileKpj", [&] {
    if (!kpj_image || !project_file) return kErrBadArgument;
    // The multi-file build follows the same rules as KVN_MakeOneFileKpj, but takes a project file
    // in place of a single program file.
    return project::MakeMultiFileKpj(kpj_image, directory, project_file);
  });
}

extern "C" KVN_API int32_t KVN_MakeRealKpj(const char* kpj_image_file, uint8_t* out, uint32_t size) {
  return api::GuardLogged("KVN_MakeRealKpj", [&] {
    if (!kpj_image_file || !out) return kErrBadArgument;
    // size is passed as the capacity of out; only null pointers are refused here.
    return project::MakeRealKpj(kpj_image_file, out, size);
  });
}

extern "C" KVN_API int32_t KVN_MakeRealKpjMem(const char* member_dir, uint8_t* kpj_image) {
  return api::GuardLogged("KVN_MakeRealKpjMem", [&] {
    if (!kpj_image) return kErrBadArgument;
    // The member directory is optional: null becomes an empty string, while the image pointer is
    // required.
    return project::MakeRealKpjMem(member_dir ? member_dir : "", kpj_image);
  });
}
