#pragma once
// The catalogue of error descriptions. Codes may repeat; the first row with a
// code is the one a lookup finds, so the order is part of the contract.
#include <cstdint>
#include <span>

namespace korvan::frame {

struct ErrorRow {
  int32_t code;
  const char* message;
};

std::span<const ErrorRow> ErrorCatalogue();

// The message of the first row with the code, or null when no row has it.
// The text is static: valid for the life of the library.
const char* ErrorDescription(int32_t code);

}  // namespace korvan::frame
