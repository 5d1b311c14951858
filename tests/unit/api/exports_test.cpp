// The library exports exactly the functions korvan.h declares: reads the
// export table of the built file (ELF dynamic symbols, or the PE export
// directory of korvan.dll) and the header itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <elf.h>
#endif

namespace {

using Names = std::set<std::string>;

// Binary mode keeps every byte as it is in the file, and a missing file throws with its path
// instead of giving empty text, so the test fails naming what it could not read.
std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The functions korvan.h declares: "KVN_API <type> KVN_Name(".
Names DeclaredFunctions() {
  // KORVAN_PUBLIC_HEADER is a path the build supplies; the header is scanned as text, not
  // compiled.
  const std::string header = ReadText(KORVAN_PUBLIC_HEADER);
  // The lazy [^;(]*? runs over the return type without crossing a semicolon or an opening
  // parenthesis, so only the name right before "(" is captured: "KVN_API KVN_HANDLE KVN_X(" yields
  // KVN_X, not the type KVN_HANDLE, because "KVN_HANDLE" is followed by a blank and a name rather
  // than "(".
  static const std::regex declaration(R"(KVN_API\s[^;(]*?\b(KVN_\w+)\s*\()");
  Names names;
  for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it)
    names.insert((*it)[1].str());
  return names;
}

// The three entry points every in-process COM server exports.
const Names kComEntryPoints = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer"};

// memcpy needs no alignment. The test is written as sizeof(T) > size - offset so that offset +
// sizeof(T) cannot wrap, and any read past the end throws "truncated file".
template <class T>
T At(const std::vector<char>& file, size_t offset) {
  if (offset > file.size() || sizeof(T) > file.size() - offset) throw std::runtime_error("truncated file");
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// strnlen is capped at the bytes left, so a name missing its terminating zero ends at the file's
// end instead of being read past it.
std::string TextAt(const std::vector<char>& file, size_t offset) {
  if (offset >= file.size()) throw std::runtime_error("truncated file");
  const char* text = file.data() + offset;
  return std::string(text, strnlen(text, file.size() - offset));
}

#if defined(_WIN32)

// Names in the export directory of a PE32+ file.
Names ExportedSymbols(const std::vector<char>& file) {
  if (At<uint16_t>(file, 0) != 0x5A4D) throw std::runtime_error("no MZ header");
  // The DOS header field at 0x3C holds the file offset of the PE signature; the COFF header starts
  // right after its four bytes.
  const size_t pe = At<uint32_t>(file, 0x3C);
  if (At<uint32_t>(file, pe) != 0x00004550) throw std::runtime_error("no PE signature");
  const size_t coff = pe + 4;
  // Section count sits 2 bytes into the COFF header and the optional header's size 16 bytes in;
  // the optional header itself begins after the 20-byte COFF header.
  const uint16_t section_count = At<uint16_t>(file, coff + 2);
  const uint16_t optional_size = At<uint16_t>(file, coff + 16);
  const size_t optional = coff + 20;
  // 0x20B is the PE32+ magic; in that layout the export entry of the data directory lies 112 bytes
  // into the optional header, and its first four bytes are the export directory's RVA.
  if (At<uint16_t>(file, optional) != 0x20B) throw std::runtime_error("not a 64-bit PE file");
  const uint32_t export_rva = At<uint32_t>(file, optional + 112);
  // The section table follows the optional header, 40 bytes per entry, with VirtualSize at +8,
  // VirtualAddress at +12 and the raw data's file offset at +20.
  const size_t sections = optional + optional_size;
  // Maps an RVA to a file offset through the section that holds it: RVA 0x3050 in a section at
  // 0x3000 whose raw data starts at 0x1400 gives 0x1450. An RVA in no section throws.
  auto offset_of = [&](uint32_t rva) -> size_t {
    for (uint16_t i = 0; i < section_count; ++i) {
      const size_t s = sections + i * 40;
      const uint32_t virtual_size = At<uint32_t>(file, s + 8), address = At<uint32_t>(file, s + 12);
      if (rva >= address && rva < address + virtual_size) return rva - address + At<uint32_t>(file, s + 20);
    }
    throw std::runtime_error("address outside every section");
  };
  Names names;
  // A zero RVA means the file has no export directory, so the set is empty and every declared
  // function is then reported as not exported.
  if (export_rva == 0) return names;
  const size_t directory = offset_of(export_rva);
  // The export directory's name count is at +24 and the RVA of its name-pointer table at +32; each
  // entry is a 4-byte RVA of a name. Exports by ordinal only have no name and are not collected.
  const uint32_t count = At<uint32_t>(file, directory + 24);
  const size_t name_table = offset_of(At<uint32_t>(file, directory + 32));
  for (uint32_t i = 0; i < count; ++i) names.insert(TextAt(file, offset_of(At<uint32_t>(file, name_table + 4 * i))));
  return names;
}

#else

// Names of the symbols an ELF file defines and exports (global or weak, not
// undefined).
Names ExportedSymbols(const std::vector<char>& file) {
  Names names;
  // At also checks that the file is long enough for the ELF header before e_ident is compared.
  const auto eh = At<Elf64_Ehdr>(file, 0);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error("not a 64-bit ELF file");
  // Section headers are read at e_shoff in steps of e_shentsize as the header states, each read
  // bounds-checked by At.
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) sections[i] = At<Elf64_Shdr>(file, eh.e_shoff + i * eh.e_shentsize);
  for (const Elf64_Shdr& s : sections) {
    // Only the dynamic symbol table is read, since that is what the dynamic loader resolves
    // against; a static symbol table holding internal functions does not count.
    if (s.sh_type != SHT_DYNSYM) continue;
    // sh_link of a dynamic symbol table gives the index of its string table; .at throws if that
    // index lies outside the section list.
    const Elf64_Shdr& strings = sections.at(s.sh_link);
    // The bound stops before a partial entry at the table's end.
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
      const auto sym = At<Elf64_Sym>(file, s.sh_offset + off);
      unsigned bind = ELF64_ST_BIND(sym.st_info);
      // Undefined entries are imports the library uses, and local binds are not visible outside
      // it; both are skipped. The null symbol at index 0 is undefined, so it is skipped too.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      names.insert(TextAt(file, strings.sh_offset + sym.st_name));
    }
  }
  return names;
}

#endif

TEST(SharedLibrary, ExportsExactlyTheDeclaredFunctions) {
  const std::string text = ReadText(KORVAN_LIBRARY_FILE);
  const Names exported = ExportedSymbols(std::vector<char>(text.begin(), text.end()));
  Names expected = DeclaredFunctions();
  // Guards the comparison itself: if the regex matched nothing, a library exporting nothing would
  // pass both loops below.
  ASSERT_GE(expected.size(), 30u) << "korvan.h was not read right";
  ASSERT_TRUE(expected.count("KVN_Open"));
#if defined(_WIN32)
  // The COM entry points are exported on Windows without being declared in korvan.h, so they join
  // the expected set only there.
  expected.insert(kComEntryPoints.begin(), kComEntryPoints.end());
#endif
  // Both directions are checked one name at a time, so each failure names the symbol that is extra
  // or missing.
  for (const std::string& name : exported)
    EXPECT_TRUE(expected.count(name)) << "exported but not declared in korvan.h: " << name;
  for (const std::string& name : expected)
    EXPECT_TRUE(exported.count(name)) << "declared in korvan.h but not exported: " << name;
}

// korvan.def makes the Windows export table; it is checked here on every
// system, so that a function added to korvan.h without it fails at once.
TEST(SharedLibrary, WindowsExportListNamesTheDeclaredFunctions) {
  // KORVAN_EXPORT_LIST is the build-supplied path of korvan.def.
  std::istringstream def(ReadText(KORVAN_EXPORT_LIST));
  Names listed;
  bool in_exports = false;
  for (std::string line; std::getline(def, line);) {
    std::istringstream words(line);
    std::string name, flag;
    // Blank lines and comment lines starting with ';' are skipped, since name is the line's first
    // word.
    if (!(words >> name) || name[0] == ';') continue;
    // A line starting in column 0 is a section keyword, and in_exports records whether the latest
    // one was EXPORTS; indented lines are entries and must lie under it.
    if (line[0] != ' ') {
      in_exports = name == "EXPORTS";
      continue;
    }
    ASSERT_TRUE(in_exports) << line;
    // The optional second word is the flag: "  DllGetClassObject PRIVATE" gives PRIVATE, "
    // KVN_Open" leaves it empty.
    words >> flag;
    EXPECT_TRUE(listed.insert(name).second) << "listed twice: " << name;
    // COM's entry points stay out of the import library.
    EXPECT_EQ(flag == "PRIVATE", kComEntryPoints.count(name) == 1) << line;
  }
  Names expected = DeclaredFunctions();
  expected.insert(kComEntryPoints.begin(), kComEntryPoints.end());
  // Set equality: every declared function plus the three COM entry points, and nothing else.
  EXPECT_EQ(listed, expected);
}

}  // namespace
