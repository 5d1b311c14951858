// Picture members come from projects the user did not necessarily write: no
// bytes, whatever they hold, may start a program or reach a decoder other
// than the one the extension names. Programs that imaging libraries hand
// foreign formats to are faked first in PATH, each recording that it ran.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/error_codes.h"
#include "project/picture.h"
#include "support/temp_dir.h"

namespace korvan::project {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Heads of formats that other coders or outside programs read.
struct Foreign {
  const char* name;
  std::vector<uint8_t> bytes;
};
std::vector<Foreign> ForeignFiles() {
  std::vector<Foreign> files = {
      {"postscript", Bytes("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nnewpath 0 0 moveto 10 10 lineto stroke\nshowpage\n")},
      {"eps", Bytes("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n")},
      {"pdf", Bytes("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")},
      {"cgm-text", Bytes("BEGMF 'x'; mfversion 1; BEGPIC 'p'; BEGPICBODY; ENDPIC; ENDMF;\n")},
      {"hpgl", Bytes("IN;SP1;PU0,0;PD100,100;\n")},
      {"fig", Bytes("#FIG 3.2\nLandscape\nCenter\nInches\nLetter\n100.00\nSingle\n-2\n1200 2\n")},
      {"svg", Bytes("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>")},
      {"mvg", Bytes("viewbox 0 0 4 4\nfill red\nrectangle 0 0 3 3\n")},
      {"pcl", Bytes("\x1b%-12345X@PJL ENTER LANGUAGE = PCL\n\x1b" "E")},
      {"dvi", {0xF7, 0x02, 0x01, 0x83, 0x92, 0xC0, 0x1C, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8}},
  };
  // MPEG video: a sequence header of a 16 x 16 stream.
  files.push_back({"mpeg", {0x00, 0x00, 0x01, 0xB3, 0x01, 0x00, 0x10, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00,
                            0x01, 0xB8, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}});
  // IFF ILBM: a FORM holding a bitmap header.
  std::vector<uint8_t> iff = Bytes("FORM");
  iff.insert(iff.end(), {0, 0, 0, 40});
  for (char c : std::string("ILBMBMHD")) iff.push_back(static_cast<uint8_t>(c));
  iff.insert(iff.end(), {0, 0, 0, 20, 0, 4, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 4, 0, 4});
  files.push_back({"iff", iff});
  // Binary CGM: BEGIN METAFILE with an empty name.
  files.push_back({"cgm-binary", {0x00, 0x21, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00}});
  return files;
}

class PictureSafety : public ::testing::Test {
 protected:
  // Windows starts no shell scripts: there the decoders are our own and the
  // system's, and nothing is faked.
#if !defined(_WIN32)
  void SetUp() override {
    bin_ = dir_.path() / "bin";
    std::filesystem::create_directory(bin_);
    log_ = dir_.path() / "started";
    for (const char* program : {"gs", "gsx", "gsc", "mpeg2decode", "gm", "convert", "magick", "ilbmtoppm",
                                "ppmtoilbm", "ralcgm", "hp2xx", "fig2dev", "pcl6", "dvips", "html2ps", "rsvg",
                                "rsvg-convert", "inkscape", "ffmpeg", "xdg-open", "sh", "bash", "dash",
                                "cat", "curl", "wget"}) {
      const std::filesystem::path script = bin_ / program;
      std::ofstream(script) << "#!/bin/sh\necho " << program << " \"$@\" >> '" << log_.string() << "'\nexit 1\n";
      ::chmod(script.c_str(), 0755);
    }
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + saved_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_.c_str(), 1); }
#endif

  std::string Started() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  test::TempDir dir_{"korvan-picture-safety"};
  std::filesystem::path bin_, log_;
  std::string saved_;
};

TEST_F(PictureSafety, ForeignFormatsUnderPictureNamesStartNothing) {
  for (const Foreign& f : ForeignFiles()) {
    for (const char* ext : {".bmp", ".gif", ".jpg", ".jpeg", ".jpe", ".BMP"}) {
      SCOPED_TRACE(std::string(f.name) + ext);
      const std::string path = dir_.Write(std::string(f.name) + ext, f.bytes);
      for (uint32_t pack : {0u, 1u}) {
        std::vector<uint8_t> r{7};
        EXPECT_EQ(ConvertPicture(path, pack, r), kErrFileFormat);
        EXPECT_EQ(r, std::vector<uint8_t>{7});
      }
    }
  }
  EXPECT_EQ(Started(), "");
}

TEST_F(PictureSafety, FileNamesAreNeverInterpreted) {
  // Names an imaging library would read as a command or a coder prefix.
  const std::vector<uint8_t> ps = ForeignFiles()[0].bytes;
#if defined(_WIN32)
  // Windows allows neither ':' nor '|' in a file name.
  for (const char* name : {"x.bmp[0]", "gs x.gif"}) {
#else
  for (const char* name : {"ps:x.bmp", "|gs x.gif", "msl:x.jpg", "x.bmp[0]"}) {
#endif
    SCOPED_TRACE(name);
    const std::string path = dir_.Write(name, ps);
    std::vector<uint8_t> r;
    EXPECT_EQ(ConvertPicture(path, 0, r), kErrFileFormat);
  }
  EXPECT_EQ(Started(), "");
}

}  // namespace
}  // namespace korvan::project
