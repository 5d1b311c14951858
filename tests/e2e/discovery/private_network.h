#pragma once
// The fixture of the discovery tests: a host namespace where the test's
// thread (and so the library) runs, and peer namespaces where simulated
// controllers live, joined by veth pairs with addresses of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "support/network_namespace.h"
#include "support/simulator.h"

namespace korvan::e2e {

inline uint32_t Address(const std::string& dotted) {
  uint32_t a = 0;
  platform::ParseIpv4(dotted, &a);
  return a;
}

// The words of a search result ("a b " -> {"a", "b"}).
inline std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    if (end > i) out.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

class PrivateNetwork : public testing::Test {
 protected:
  void SetUp() override {
    const std::string& why = Unavailable();
    if (!why.empty()) {
      if (std::getenv("KORVAN_REQUIRE_NETNS")) FAIL() << "network namespaces are required: " << why;
      GTEST_SKIP() << "network namespaces cannot be made here (they need root with CAP_SYS_ADMIN, or user "
                      "namespaces, and veth pairs): "
                   << why;
    }
    std::string error;
    host_ = testsupport::NetworkNamespace::Create(&error);
    ASSERT_TRUE(host_) << error;
    ASSERT_TRUE(host_->Enter(&error)) << error;
    ASSERT_EQ(testsupport::PrivateNetworkProblem(), "");
  }

  // Why these tests cannot run here; empty when they can. Veth pairs are
  // part of it: a kernel without them cannot build the test networks.
  static const std::string& Unavailable() {
    static const std::string why = [] {
      std::string problem = testsupport::PrivateNetworkProblem();
      if (!problem.empty()) return problem;
      auto a = testsupport::NetworkNamespace::Create(&problem);
      auto b = a ? testsupport::NetworkNamespace::Create(&problem) : nullptr;
      if (!b || !testsupport::Veth(*a, "try0", *b, "try1", &problem)) return problem;
      return std::string();
    }();
    return why;
  }

  // A new namespace joined to the host by a veth pair (host_side in the
  // host, peer_side in it), with the addresses ("10.77.0.1/24") given.
  const testsupport::NetworkNamespace& Peer(const std::string& host_side, const std::vector<std::string>& host_addresses,
                                            const std::string& peer_side,
                                            const std::vector<std::string>& peer_addresses) {
    std::string why;
    auto peer = testsupport::NetworkNamespace::Create(&why);
    EXPECT_TRUE(peer) << why;
    if (!peer) throw std::runtime_error(why);
    bool ok = testsupport::Veth(*host_, host_side, *peer, peer_side, &why);
    for (const std::string& a : host_addresses) ok = ok && host_->Ip({"addr", "add", a, "dev", host_side}, &why);
    for (const std::string& a : peer_addresses) ok = ok && peer->Ip({"addr", "add", a, "dev", peer_side}, &why);
    EXPECT_TRUE(ok) << why;
    if (!ok) throw std::runtime_error(why);
    peers_.push_back(std::move(peer));
    return *peers_.back();
  }

  // Starts sim on address inside ns.
  static void StartIn(const testsupport::NetworkNamespace& ns, testsupport::LoopbackSimulator& sim,
                      const std::string& address) {
    std::string why;
    bool started = false;
    ASSERT_TRUE(ns.Run([&] { started = sim.StartAt(Address(address), &why); }, &why)) << why;
    ASSERT_TRUE(started) << why;
    ASSERT_TRUE(sim.frontend().hears_broadcasts());
  }

  testsupport::NetworkNamespace& host() { return *host_; }

 private:
  std::unique_ptr<testsupport::NetworkNamespace> host_;
  std::vector<std::unique_ptr<testsupport::NetworkNamespace>> peers_;
};

}  // namespace korvan::e2e
