#pragma once
// Program packages on their way to a controller: which form each download
// sends (as given, or coded from an enciphered package for a RAM run), and
// building a package from a project to download it at once. The blocks go
// through the transfer engine.
#include <cstdint>
#include <string_view>

#include "connection/connection.h"

namespace korvan::transfer {

using connection::ControllerConnection;

// A package file downloaded as it is, under `name` (may be null).
int32_t DownloadPackageFile(ControllerConnection& connection, uint16_t command, const char* path, const char* name);

// A package file for a RAM run: always taken as enciphered and sent in the
// coded form a RAM run takes, with the file's own length. 20011 when it does
// not decipher to a package.
int32_t DownloadPackageFileToRam(ControllerConnection& connection, uint16_t command, const char* path);

// A package in memory for a RAM run: a coded one goes as it is; an enciphered
// one is sent coded, in whole 32-byte blocks. Only `length` bytes are read.
int32_t DownloadPackageToRam(ControllerConnection& connection, uint16_t command, const uint8_t* data, uint32_t length);

// Builds the coded package of a project and downloads it (no name). From a
// binary project image file, whose directory holds the members:
int32_t BuildAndDownloadFromImageFile(ControllerConnection& connection, uint16_t command, std::string_view image_file,
                                      const char* password, uint32_t identity);
// From a project image in memory and the directory of its members:
int32_t BuildAndDownload(ControllerConnection& connection, uint16_t command, uint8_t* image,
                         std::string_view member_directory, const char* password, uint32_t identity);

}  // namespace korvan::transfer
