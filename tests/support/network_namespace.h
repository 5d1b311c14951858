#pragma once
// Networks of a test's own: Linux network namespaces made by the test and
// gone with it, so that broadcasts and addresses never touch the machine's
// real interfaces.
//
// A test program calls LeaveMachineNetwork() first thing in main, while it
// is still one thread: the whole process then lives in a new, empty network
// namespace, and nothing it does later can reach the machine's network, even
// when a later step fails. Tests then make further namespaces, join them with
// veth pairs and give them addresses:
//
//   auto host = NetworkNamespace::Create(&why);     // the library's side
//   auto peer = NetworkNamespace::Create(&why);     // the controllers' side
//   Veth(*host, "h0", *peer, "p0", &why);
//   host->Ip({"addr", "add", "10.77.0.1/24", "dev", "h0"}, &why);
//   peer->Run([&] { sim.StartAt(...); });           // sockets made in peer
//   host->Enter();                                  // this thread in host
//
// Where the system refuses namespaces (no privilege), LeaveMachineNetwork
// says why and the tests skip.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvan::testsupport {

// Moves the process into a new network namespace: as root directly,
// otherwise inside a new user namespace where the process is root. Empty on
// success, else the reason; must be called while the process has one thread.
std::string LeaveMachineNetwork();
// Empty when LeaveMachineNetwork succeeded and the calling thread is not in
// the machine's namespace; else why network tests must not run.
std::string PrivateNetworkProblem();

class NetworkNamespace {
 public:
  // A new, empty namespace (its loopback up); null with a reason when the
  // system refuses or when the process has not left the machine's network.
  static std::unique_ptr<NetworkNamespace> Create(std::string* error);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  // Runs the ip program inside the namespace; false with its output.
  bool Ip(const std::vector<std::string>& args, std::string* error) const;
  // Runs fn on a thread inside the namespace and waits for it: sockets fn
  // makes belong to the namespace, and so do threads it starts.
  bool Run(const std::function<void()>& fn, std::string* error = nullptr) const;
  // Moves the calling thread into the namespace (until it enters another).
  bool Enter(std::string* error = nullptr) const;
  // A path naming the namespace for ip ("netns PATH").
  std::string path() const;

 private:
  explicit NetworkNamespace(int fd) : fd_(fd) {}
  int fd_;
};

// A veth pair: host_name in a, peer_name in b, both up.
bool Veth(const NetworkNamespace& a, const std::string& host_name, const NetworkNamespace& b,
          const std::string& peer_name, std::string* error);

}  // namespace korvan::testsupport
