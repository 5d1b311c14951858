#pragma once
// Firmware update: a file checked against the connected controller, decoded
// the way its header's type names and sent as one stream or section by
// section. A file is judged whole (type, decoding, section chain and
// checksums) before anything is sent.
#include <cstdint>

#include "connection/connection.h"

namespace korvan::transfer {

using connection::ControllerConnection;

// 0 when the controller takes the file: its answer to the header (command
// 199), or, from a controller that does not know that command, the header's
// hardware identifier compared with its own (20020 when they differ). 20014
// for a file that cannot be opened, 20018 for one shorter than its header or
// whose length field is too small.
int32_t CheckFirmware(ControllerConnection& connection, const char* path);

// Reads, checks, decodes and sends a firmware file:
//   20014  the file cannot be opened     20006  it cannot be read whole
//   20018  shorter than its header, a length field that is not the image's,
//          an unknown type, no sections or a section chain leaving the image
//   20011  a deciphered image that is not whole 32-byte blocks, a section
//          whose checksum is wrong
//   20012  sections that do not fill the image    20013  a section name too long
//   20020  the controller's hardware identifier differs from the file's
// and otherwise the transfer's result. The connection's progress runs over
// the whole image.
int32_t DownloadFirmware(ControllerConnection& connection, const char* path);

}  // namespace korvan::transfer
