// kvn search against simulated controllers in a network of the test's own.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "private_network.h"

namespace korvan::e2e {
namespace {

// Result of one run of the program: status is its exit code, or -1 when the temporary file or pipe
// could not be made or the program did not exit normally.
struct KvnRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The child runs in this thread's namespace: the test's host.
KvnRun Kvn(const std::string& arguments) {
  KvnRun r;
  // mkstemp fills in the XXXXXX and creates the file; only its name is needed, for the shell's
  // redirection, so the descriptor is closed at once.
  char err_path[] = "/tmp/kvn-search-err-XXXXXX";
  const int fd = ::mkstemp(err_path);
  if (fd < 0) return r;
  ::close(fd);
  // The shell sends stderr to the file, so the pipe carries stdout alone and out and err stay
  // apart.
  const std::string command = std::string(KORVAN_KVN_PROGRAM) + " " + arguments + " 2>" + err_path;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    // A run killed by a signal is not WIFEXITED and gives -1; exit(2) gives 2.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  if (FILE* f = std::fopen(err_path, "r")) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) r.err.append(buffer, n);
    std::fclose(f);
  }
  ::unlink(err_path);
  return r;
}

class KvnSearch : public PrivateNetwork {};

TEST_F(KvnSearch, ListsEachControllerOnceAndItsDetailsOnRequest) {
  // Two local addresses on the link: each hears both controllers.
  const auto& peer = Peer("h0", {"10.77.0.1/24", "10.77.0.5/24"}, "p0", {"10.77.0.2/24", "10.77.0.3/24"});
  testsupport::LoopbackSimulator a, b;
  StartIn(peer, a, "10.77.0.2");
  StartIn(peer, b, "10.77.0.3");
  // Only b has 12 axes, so the detail checks can tell its entry from a's.
  b.controller().WithState([](sim::ControllerState& s) { s.specification.SetAxes(12); });

  KvnRun plain = Kvn("search --time 1500");
  EXPECT_EQ(plain.status, 0) << plain.err;
  // Answers may come in either order; each controller appears once even though both local
  // addresses heard it.
  EXPECT_TRUE(plain.out == "10.77.0.2\n10.77.0.3\n" || plain.out == "10.77.0.3\n10.77.0.2\n") << plain.out;

  KvnRun json = Kvn("search --time 1500 --json");
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out == "[{\"address\":\"10.77.0.2\"},{\"address\":\"10.77.0.3\"}]\n" ||
              json.out == "[{\"address\":\"10.77.0.3\"},{\"address\":\"10.77.0.2\"}]\n")
      << json.out;

  KvnRun details = Kvn("search --time 1500 --long --json");
  EXPECT_EQ(details.status, 0) << details.err;
  EXPECT_NE(details.out.find("{\"address\":\"10.77.0.3\",\"axes\":12,\"byte0\""), std::string::npos)
      << details.out;

  KvnRun text = Kvn("search --time 1500 --long");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("10.77.0.3\n  axes     12\n  byte0"), std::string::npos) << text.out;
}

TEST_F(KvnSearch, SaysSoWhenNobodyAnswersOrAControllerCannotBeOpened) {
  const auto& peer = Peer("h0", {"10.77.0.1/24"}, "p0", {"10.77.0.2/24"});
  // No simulator is started yet, so the search finds nobody: exit status 1, nothing on stdout, and
  // an empty JSON array with --json.
  KvnRun none = Kvn("search --time 300");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("no controller answered within 300 ms: error 20008"), std::string::npos) << none.err;
  KvnRun none_json = Kvn("search --time 300 --json");
  EXPECT_EQ(none_json.status, 1);
  EXPECT_EQ(none_json.out, "[]\n");

  // Answers the search, but no request reaches it: its details cannot be read.
  testsupport::LoopbackSimulator mute;
  StartIn(peer, mute, "10.77.0.2");
  sim::FaultSettings drop_all;
  drop_all.drop_fraction = 1.0;
  mute.faults().Configure(drop_all);
  // The short request timeout makes the dropped detail request fail soon; the controller is still
  // listed, with the error in its entry.
  KvnRun details = Kvn("--timeout 100 search --time 1500 --long --json");
  EXPECT_EQ(details.status, 1);
  EXPECT_NE(details.out.find("{\"address\":\"10.77.0.2\",\"error\":3402,\"description\":\"no reply"), std::string::npos)
      << details.out;

  // A bad argument exits with 2, apart from the 1 for no answers.
  KvnRun bad = Kvn("search --time soon");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--time needs a number"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace korvan::e2e
