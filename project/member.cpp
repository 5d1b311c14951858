#include "project/member.h"

#include "frame/error_codes.h"

namespace korvan::project {

int32_t PrepareMember(std::string_view path, uint8_t kind, uint32_t picturePack, PreparedMember& out) {
  return kErrUnknown;
}
size_t NormaliseBasicText(std::span<uint8_t> text) { return text.size(); }
uint32_t ProgramTextHash(std::span<const uint8_t> text) { return 0; }
int32_t ReadPlcCode(std::string_view path, std::vector<uint8_t>& code, uint32_t& hash) { return kErrUnknown; }
int32_t ExtractPlcCode(std::span<uint8_t> file, std::vector<uint8_t>& code, uint32_t& hash) { return kErrUnknown; }
int32_t ReadLibraryBody(std::string_view path, std::vector<uint8_t>& body, uint32_t& hash) { return kErrUnknown; }
int32_t ExtractLibraryBody(std::span<uint8_t> file, std::vector<uint8_t>& body, uint32_t& hash) {
  return kErrUnknown;
}

}  // namespace korvan::project
