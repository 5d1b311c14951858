/*
 * Puts the test process, and then single threads, into Linux network namespaces of their own.
 * LeaveMachineNetwork records the machine namespace's id, unshares, and checks that the id
 * changed. PrivateNetworkProblem and Create compare against that record, so Create refuses until
 * the leave has succeeded. Each NetworkNamespace owns a descriptor of a namespace file, which
 * keeps the namespace alive; Ip, Run and Enter reach it through setns, and path names it for the
 * ip program.
 */
#include "network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace korvan::testsupport {
namespace {

// A namespace is identified by the device and inode of its /proc ns file.
struct NamespaceId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const NamespaceId&) const = default;
};

NamespaceId g_machine;
bool g_left = false;
// PrivateNetworkProblem returns this until LeaveMachineNetwork succeeds, which clears it.
std::string g_problem = "the test program has not left the machine's network (LeaveMachineNetwork)";

std::string Errno(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

bool IdOfPath(const char* path, NamespaceId* id) {
  struct stat st{};
  if (::stat(path, &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

bool IdOfFd(int fd, NamespaceId* id) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

bool WriteFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short write counts as failure.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace

std::string LeaveMachineNetwork() {
  // A second call after success does nothing.
  if (g_left) return "";
  if (!IdOfPath("/proc/self/ns/net", &g_machine)) return g_problem = Errno("cannot read /proc/self/ns/net", errno);
  if (::unshare(CLONE_NEWNET) != 0) {
    const std::string direct = Errno("unshare(CLONE_NEWNET)", errno);
    // Read before the user namespace exists, because these are the outside ids the maps below must
    // name.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // The new network namespace then belongs to the new user namespace. setgroups is denied before
    // gid_map is written, which Linux requires of an unprivileged process.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return g_problem = "cannot make a network namespace (" + direct + "; " +
                         Errno("in a new user namespace", errno) + ")";
    // Root inside the new user namespace, so that veth pairs and port 502
    // are the test's to make.
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return g_problem = Errno("cannot map the user into a new user namespace", errno);
  }
  NamespaceId now;
  if (!IdOfPath("/proc/self/ns/net", &now)) return g_problem = Errno("cannot read /proc/self/ns/net", errno);
  if (now == g_machine) return g_problem = "still in the machine's network namespace after unshare";
  g_left = true;
  g_problem.clear();
  return "";
}

std::string PrivateNetworkProblem() {
  if (!g_left) return g_problem;
  NamespaceId now;
  // Namespaces are per thread, so this checks the caller's own thread, which Enter may have moved.
  if (!IdOfPath("/proc/thread-self/ns/net", &now)) return Errno("cannot read /proc/thread-self/ns/net", errno);
  if (now == g_machine) return "this thread is in the machine's network namespace";
  return "";
}

std::unique_ptr<NetworkNamespace> NetworkNamespace::Create(std::string* error) {
  if (std::string problem = PrivateNetworkProblem(); !problem.empty()) {
    *error = problem;
    return nullptr;
  }
  int fd = -1;
  std::string why;
  // unshare moves only the calling thread: a thread of its own makes the
  // namespace, and the descriptor keeps it after the thread has gone.
  std::thread maker([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = Errno("unshare(CLONE_NEWNET)", errno);
      return;
    }
    fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0) why = Errno("cannot open /proc/thread-self/ns/net", errno);
  });
  // fd and why are written only by the thread and read only after the join.
  maker.join();
  if (fd < 0) {
    *error = "cannot make a network namespace: " + why;
    return nullptr;
  }
  NamespaceId id;
  // A descriptor that cannot be examined is treated like the machine's namespace and closed.
  if (!IdOfFd(fd, &id) || id == g_machine) {
    ::close(fd);
    *error = "the new namespace is the machine's";
    return nullptr;
  }
  std::unique_ptr<NetworkNamespace> ns(new NetworkNamespace(fd));
  // On failure ns is destroyed here, which closes the descriptor.
  if (!ns->Ip({"link", "set", "lo", "up"}, error)) return nullptr;
  return ns;
}

NetworkNamespace::~NetworkNamespace() { ::close(fd_); }

// Names the descriptor through this process's pid, such as /proc/4242/fd/7, so the forked ip child
// can open it.
std::string NetworkNamespace::path() const {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
}

bool NetworkNamespace::Ip(const std::vector<std::string>& args, std::string* error) const {
  // Everything the child needs is made before the fork: between fork and
  // exec it may only make system calls.
  std::vector<std::string> words = {"ip"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into words, which must stay alive until execv.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const char* const programs[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
  int out[2];
  // O_CLOEXEC closes both pipe ends when ip starts. The dup2 copies on 1 and 2 do not inherit the
  // flag, so only those reach ip.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = Errno("pipe", errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = Errno("fork", errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  if (pid == 0) {
    // Never run ip anywhere but in this namespace.
    if (::setns(fd_, CLONE_NEWNET) != 0) ::_exit(126);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    // execv returns only on failure, so each path is tried in turn.
    for (const char* p : programs) ::execv(p, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The write end is closed above, so read sees end-of-file once the child exits.
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::string command;
  for (const std::string& w : words) command += (command.empty() ? "" : " ") + w;
  // The code is -1 when the child did not exit normally, for example when it was killed by a
  // signal.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  *error = command + ": " +
           (code == 126   ? std::string("cannot enter the namespace")
            : code == 127 ? std::string("no ip program (iproute2)")
                          : "exit " + std::to_string(code) + ": " + text);
  return false;
}

bool NetworkNamespace::Run(const std::function<void()>& fn, std::string* error) const {
  int failure = 0;
  // A separate thread enters the namespace, so the caller's thread stays where it is. fn runs only
  // if setns succeeded.
  std::thread t([&] {
    if (::setns(fd_, CLONE_NEWNET) != 0) {
      failure = errno;
      return;
    }
    fn();
  });
  t.join();
  if (failure != 0 && error) *error = Errno("setns", failure);
  return failure == 0;
}

bool NetworkNamespace::Enter(std::string* error) const {
  if (::setns(fd_, CLONE_NEWNET) == 0) return true;
  if (error) *error = Errno("setns", errno);
  return false;
}

bool Veth(const NetworkNamespace& a, const std::string& host_name, const NetworkNamespace& b,
          const std::string& peer_name, std::string* error) {
  // The peer end is created straight into b through b.path(). The && chain stops at the first
  // failing step, whose message stays in error.
  return a.Ip({"link", "add", host_name, "type", "veth", "peer", "name", peer_name, "netns", b.path()}, error) &&
         a.Ip({"link", "set", host_name, "up"}, error) && b.Ip({"link", "set", peer_name, "up"}, error);
}

}  // namespace korvan::testsupport
