// Leaves the machine's network first, while the program is still one
// thread: whatever a test does later, its datagrams stay in namespaces of
// its own.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/network_namespace.h"

int main(int argc, char** argv) {
  const std::string why = korvan::testsupport::LeaveMachineNetwork();
  testing::InitGoogleTest(&argc, argv);
  if (!why.empty()) std::fprintf(stderr, "e2e_discovery: network namespaces cannot be made here: %s\n", why.c_str());
  return RUN_ALL_TESTS();
}
