#pragma once
// Whether the library's start-up succeeded. Exported functions that need the
// library return an error code instead of running when it did not.
namespace korvan::frame {

bool LibraryReady();

}  // namespace korvan::frame
