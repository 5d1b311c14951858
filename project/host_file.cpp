#include "project/host_file.h"

#include "frame/error_codes.h"

namespace korvan::project {

std::string HostPath(std::string_view path) { return std::string(path); }

int32_t ReadHostFile(std::string_view path, std::vector<uint8_t>& bytes) { return kErrUnknown; }

}  // namespace korvan::project
