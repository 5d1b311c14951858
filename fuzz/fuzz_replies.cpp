// Readers of what a controller answers to the file families, on arbitrary
// bytes: listing texts, the binary prefix, and the file names the simulator
// reads from its store directory. The first byte picks the reader; nothing
// may be read or written outside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "sim/controller/file_area.h"
#include "transfer/file_commands.h"
#include "transfer/transfer_engine.h"

using namespace korvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  // An exact copy, so that a read past the reply is caught.
  std::vector<uint8_t> reply(data + 1, data + size);
  switch (mode) {
    case 0: {
      // Buffers as callers size them, and a small one.
      for (uint32_t capacity : {2035u, 16u}) {
        std::vector<char> text(capacity);
        uint32_t value = 0;
        if (transfer::ReadTextReply(reply, text.data(), capacity, &value) == 0 &&
            !std::memchr(text.data(), 0, capacity))
          std::abort();
      }
      break;
    }
    case 1: {
      std::vector<uint8_t> buffer(transfer::kBinaryPrefixBufferSize);
      uint32_t count = 0;
      if (reply.size() <= 2048 && transfer::ReadBinaryPrefixReply(reply, buffer.data(), &count) == 0 &&
          (count + 12 > reply.size() || buffer[count] != 0))
        std::abort();
      break;
    }
    case 2: {
      std::string name(reply.begin(), reply.end());
      std::string decoded;
      if (sim::FileArea::DecodeName(name, &decoded) && sim::FileArea::EncodeName(decoded) != name) std::abort();
      const std::string encoded = sim::FileArea::EncodeName(name);
      if (!encoded.empty() && (!sim::FileArea::DecodeName(encoded, &decoded) || decoded != name)) std::abort();
      break;
    }
  }
  return 0;
}
