// Only KVN_ functions leave the shared library: reads the ELF dynamic symbol
// table of the built file.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Names of the symbols the file defines and exports (global or weak, not
// undefined).
std::vector<std::string> ExportedSymbols(const std::vector<char>& file) {
  std::vector<std::string> names;
  auto at = [&](size_t offset, size_t size) {
    if (offset > file.size() || size > file.size() - offset) throw std::runtime_error("truncated ELF file");
    return file.data() + offset;
  };
  Elf64_Ehdr eh;
  std::memcpy(&eh, at(0, sizeof eh), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error("not a 64-bit ELF file");
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i)
    std::memcpy(&sections[i], at(eh.e_shoff + i * eh.e_shentsize, sizeof(Elf64_Shdr)), sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strings = sections.at(s.sh_link);
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, at(s.sh_offset + off, sizeof sym), sizeof sym);
      unsigned bind = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      const char* name = at(strings.sh_offset + sym.st_name, 1);
      names.emplace_back(name, strnlen(name, file.size() - (name - file.data())));
    }
  }
  return names;
}

TEST(SharedLibrary, ExportsOnlyKvnFunctions) {
  std::ifstream in(KORVAN_LIBRARY_FILE, std::ios::binary);
  ASSERT_TRUE(in) << KORVAN_LIBRARY_FILE;
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names = ExportedSymbols(file);
  std::set<std::string> kvn;
  for (const std::string& name : names) {
    if (name.rfind("KVN_", 0) == 0)
      kvn.insert(name);
    else
      ADD_FAILURE() << "exported symbol without the KVN_ prefix: " << name;
  }
  for (const char* expected : {"KVN_Open", "KVN_Close", "KVN_GetDllVersion", "KVN_CustomCommand"})
    EXPECT_TRUE(kvn.count(expected)) << expected << " is not exported";
}

}  // namespace
