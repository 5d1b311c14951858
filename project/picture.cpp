#include "project/picture.h"

#include "frame/error_codes.h"

namespace korvan::project {

std::optional<PictureType> PictureTypeOfPath(std::string_view path) { return std::nullopt; }

namespace {
class NoDecoder : public PictureDecoder {
 public:
  int32_t Decode(std::span<const uint8_t>, PictureType, DecodedPicture&) const override { return kErrFileFormat; }
};
}  // namespace

const PictureDecoder& DefaultPictureDecoder() {
  static const NoDecoder decoder;
  return decoder;
}

int32_t MakePlainRecord(const DecodedPicture& picture, std::vector<uint8_t>& record) { return kErrUnknown; }
std::vector<uint8_t> PackPicture(std::span<const uint8_t> plain) { return {}; }
int32_t ConvertPicture(std::string_view path, uint32_t pack, std::vector<uint8_t>& record) { return kErrUnknown; }
int32_t ConvertPicture(const PictureDecoder& decoder, std::string_view path, uint32_t pack,
                       std::vector<uint8_t>& record) {
  return kErrUnknown;
}

}  // namespace korvan::project
