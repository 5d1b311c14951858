// Package, project image and compiled library readers on arbitrary bytes.
// The first byte picks the reader so that each keeps a corpus of its own
// shape; nothing may be read or written outside the buffers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "project/klib.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "project/kpk_reader.h"

using namespace korvan::project;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  std::vector<uint8_t> bytes(data + 1, data + size);
  switch (mode) {
    case 0: {
      KpkContents kpk;
      if (OpenKpk(bytes, kpk) == 0) {
        for (const KpkMember& m : kpk.members) {
          StoredMemberMatchesHash(m.kind, std::span(kpk.plain).subspan(m.offset, m.size), m.hash);
        }
      }
      break;
    }
    case 1: {
      if (CheckKpjImage(bytes) == 0) {
        const size_t n = KpjRecordCount(bytes.data());
        for (size_t i = 0; i < n; ++i) {
          std::string name;
          KpjRecordName(KpjRecord(bytes.data(), i), name);
          MemberExtensionFits(name, KpjRecord(bytes.data(), i)[kRecOffKind], true);
          NextKind(bytes.data(), i, n);
        }
      }
      break;
    }
    case 2: {
      std::string text;
      KlibGlobalDefine(bytes, text);
      break;
    }
    case 3: {
      IsEncipheredKpk(bytes);
      const size_t length = bytes.size();
      bytes.resize((length + 31) & ~size_t{31});
      KpkToCoded(bytes, static_cast<uint32_t>(length));
      break;
    }
  }
  return 0;
}
