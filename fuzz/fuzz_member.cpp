// The readers of member files: compiled PLC programs, compiled libraries and
// the BASIC normaliser with its hash. The first byte picks the reader; the
// "plain" modes encipher and code the rest first, so that the fuzzer steers
// the deciphered content past the magic checks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frame/error_codes.h"
#include "project/codings.h"
#include "project/ksecure.h"
#include "project/member.h"

using namespace korvan;
using namespace korvan::project;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Plc(std::vector<uint8_t> file, bool plain) {
  if (plain && file.size() >= kKsecureBlockSize) {
    KsecureEncipher(file.data());
    TwoMinusCode(file.data() + kKsecureBlockSize, static_cast<uint32_t>(file.size() - kKsecureBlockSize));
  }
  const size_t size = file.size();
  std::vector<uint8_t> code;
  uint32_t hash = 0;
  const int32_t rc = ExtractPlcCode(file, code, hash);
  Check(rc == kOk || rc == kErrFileLength || rc == kErrFileFormat || rc == kErrPlcNoCode);
  if (rc == kOk) {
    Check(code.size() + 68 <= size);
    Check(hash == StringHash(code));
  }
}

void Library(std::vector<uint8_t> file, bool plain) {
  if (plain) {
    file.resize((file.size() + 31) / 32 * 32, 0);
    KsecureEncipherBlocks(file);
  }
  const size_t size = file.size();
  std::vector<uint8_t> body;
  uint32_t hash = 0;
  const int32_t rc = ExtractLibraryBody(file, body, hash);
  Check(rc == kOk || rc == kErrKlbInvalid);
  if (rc == kOk) Check(body.size() + 16 == size);
}

void Basic(std::vector<uint8_t> text) {
  const uint32_t before = ProgramTextHash(text);
  const size_t n = NormaliseBasicText(text);
  Check(n <= text.size());
  const std::span<uint8_t> normalised(text.data(), n);
  Check(ProgramTextHash(normalised) == before);
  std::vector<uint8_t> again(normalised.begin(), normalised.end());
  Check(NormaliseBasicText(again) == n);
  Check(std::equal(again.begin(), again.end(), normalised.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> rest(data + 1, data + size);
  switch (data[0] % 5) {
    case 0: Plc(std::move(rest), false); break;
    case 1: Plc(std::move(rest), true); break;
    case 2: Library(std::move(rest), false); break;
    case 3: Library(std::move(rest), true); break;
    case 4: Basic(std::move(rest)); break;
  }
  return 0;
}
