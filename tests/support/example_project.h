#pragma once
// The example project of examples/project, copied into a scratch directory
// and made ready to build the way a programming tool does: its library made
// from the library source, its project image read from the project file.
// Needs KORVAN_SOURCE_DIR and the C interface (KVN_MakeKlib,
// KVN_MakeMultiFileKpj) linked in.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvan.h"
#include "platform/byte_order.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "project/kpk_reader.h"
#include "support/temp_dir.h"

namespace korvan::test {

class ExampleProjectCopy {
 public:
  static std::filesystem::path Source() { return std::filesystem::path(KORVAN_SOURCE_DIR) / "examples" / "project"; }

  ExampleProjectCopy() : dir_("example") {
    for (const auto& entry : std::filesystem::directory_iterator(Source()))
      std::filesystem::copy_file(entry.path(), dir_.path() / entry.path().filename());
    if (KVN_MakeKlib(dir_.File("mathlib.bas").c_str(), dir_.File("mathlib.klb").c_str()) != 0)
      throw std::runtime_error("KVN_MakeKlib failed");
    image_.assign(project::KpjImageLength(1000), 0);
    char directory[272];
    if (KVN_MakeMultiFileKpj(image_.data(), directory, dir_.File("conveyor.kpj").c_str()) != 0)
      throw std::runtime_error("KVN_MakeMultiFileKpj failed");
    directory_ = directory;
    image_.resize(project::KpjImageLength(project::KpjRecordCount(image_.data())));
  }

  const TempDir& dir() const { return dir_; }
  // The project image (sizes and hashes 0) and its member directory.
  std::vector<uint8_t> image() const { return image_; }
  const std::string& directory() const { return directory_; }
  // The image as a binary project image file beside the members.
  std::string ImageFile() const { return dir_.Write("conveyor.bin", image_); }

  // A package of the project, built here: enciphered (1) or coded (0).
  std::vector<uint8_t> Build(uint8_t encipher, const char* password, uint32_t identity) const {
    std::vector<uint8_t> image = image_;
    std::vector<uint8_t> package;
    if (project::BuildKpk(image.data(), directory_, password, static_cast<project::PackageCipher>(encipher), identity,
                          package) != 0)
      throw std::runtime_error("BuildKpk failed");
    return package;
  }
  // The members of a package as its file table gives them.
  static std::vector<project::KpkMember> Members(const std::vector<uint8_t>& package) {
    project::KpkContents contents;
    if (project::OpenKpk(package, contents) != 0) throw std::runtime_error("OpenKpk failed");
    return contents.members;
  }

 private:
  TempDir dir_;
  std::vector<uint8_t> image_;
  std::string directory_;
};

// A project of one large member of `bytes` bytes (kind 13, stored as it is),
// written into dir: its image, whose member directory is dir.
inline std::vector<uint8_t> BulkProjectImage(const TempDir& dir, size_t bytes) {
  std::vector<uint8_t> content(bytes);
  uint32_t x = 12345;
  for (uint8_t& b : content) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  dir.Write("bulk.kfg", content);
  std::vector<uint8_t> image(project::KpjImageLength(1), 0);
  project::WriteKpjHeader(image.data(), 1);
  project::WriteKpjRecord(project::KpjRecord(image.data(), 0), "bulk.kfg", 13, -1, 0, 0);
  return image;
}

}  // namespace korvan::test
