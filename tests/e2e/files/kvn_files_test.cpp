// kvn's transfer subcommands against korvan-sim keeping its storage in a
// directory: what kvn sends lands there, what a user puts there comes back,
// and failures print the catalogue's words.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/firmware_files.h"
#include "support/simulator.h"
#include "support/temp_dir.h"
#include "transfer/host_files.h"

namespace korvan::e2e {
namespace {

using Bytes = std::vector<uint8_t>;

// status holds kvn's exit code, or -1 when popen failed or the process ended without exiting
// normally; no test expects -1, so either case fails it.
struct KvnRun {
  int status = -1;
  std::string output;  // standard output and error
};

KvnRun Kvn(const std::string& arguments) {
  KvnRun r;
  // The shell sees the arguments exactly as written, so callers wrap paths in Q; 2>&1 merges the
  // error text into the one pipe, so the catalogue's messages can be searched for in output.
  const std::string command = std::string(KORVAN_KVN_PROGRAM) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  // pclose runs only after fread has reached end of file, so kvn never stalls on a full pipe while
  // pclose waits for it to exit.
  const int raw = ::pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

Bytes Read(const std::filesystem::path& path) {
  Bytes bytes;
  // A failed read is a non-fatal failure that names the path; the empty or partial bytes returned
  // then also fail the comparison that uses them.
  EXPECT_EQ(transfer::ReadWholeFile(path.c_str(), bytes), 0) << path;
  return bytes;
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  // i * 7 wraps modulo 256 and i >> 8 adds one for each 256 bytes, so the sequence does not repeat
  // every 256 bytes: with seed 1, byte 0 is 1 and byte 256 is (1 + 1792 + 1) mod 256 = 2.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

class KvnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // An ASSERT in SetUp ends the test before its body when the simulator does not start; the
    // address is read once here and pasted into every command.
    ASSERT_TRUE(sim.Start({"--store", store.path().string(), "--show-packages"}, &why)) << why;
    address = sim.address_text();
  }
  KvnRun Run(const std::string& words) { return Kvn(words); }
  std::string Q(const std::string& path) { return "'" + path + "'"; }

  // sim is declared after both directories, so it is destroyed before them.
  test::TempDir store{"korvan-store"};
  test::TempDir host{"korvan-host"};
  testsupport::SimulatorProcess sim;
  std::string address;
};

TEST_F(KvnFiles, FilesAnd3FilesLandInTheStore) {
  const Bytes data = Pattern(5000, 1);
  KvnRun put = Run("files " + address + " put " + Q(host.Write("cfg.ini", data)) + " conf/main.ini");
  ASSERT_EQ(put.status, 0) << put.output;
  // popen gives kvn a pipe rather than a terminal, so a '#' anywhere in the output means a
  // progress bar was drawn anyway.
  EXPECT_EQ(put.output.find('#'), std::string::npos) << "no progress bar without a terminal";
  // The '/' in the remote name is escaped as %2F, so conf/main.ini is a single file directly under
  // files.
  EXPECT_EQ(Read(store.path() / "files" / "conf%2Fmain.ini"), data);

  // A file a user puts into the store comes back as it is.
  const Bytes mine = Pattern(3001, 9);
  store.Write("3files/user.dat", mine);
  KvnRun get = Run("3file " + address + " get user.dat " + Q(host.File("back.dat")));
  ASSERT_EQ(get.status, 0) << get.output;
  EXPECT_EQ(Read(host.File("back.dat")), mine);

  KvnRun ls = Run("--json 3file " + address + " ls");
  ASSERT_EQ(ls.status, 0) << ls.output;
  EXPECT_EQ(ls.output, "[{\"name\": \"user.dat\", \"value\": 3001}]\n");
  KvnRun plain = Run("files " + address + " ls");
  // The plain listing right-aligns the size in ten columns, followed by two spaces and the remote
  // name.
  EXPECT_EQ(plain.output, "      5000  conf/main.ini\n");

  ASSERT_EQ(Run("3file " + address + " rm user.dat").status, 0);
  EXPECT_FALSE(std::filesystem::exists(store.path() / "3files" / "user.dat"));
  // Removing the same file a second time exits 1 and prints the catalogue's code with its text.
  KvnRun again = Run("3file " + address + " rm user.dat");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("error 20014 (File not exist.)"), std::string::npos) << again.output;
  // A host file that does not exist fails with the same code as a missing store file.
  KvnRun missing = Run("files " + address + " put " + Q(host.File("nothing")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("error 20014 (File not exist.)"), std::string::npos) << missing.output;
}

TEST_F(KvnFiles, FlashLogRamAndFirmware) {
  KvnRun write = Run("flash " + address + " write 3 1.5 -2 7");
  ASSERT_EQ(write.status, 0) << write.output;
  // Asking block 3 for five values returns the three that were written.
  KvnRun read = Run("--json flash " + address + " read 3 5");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.output, "[1.5, -2, 7]\n");

  const Bytes program = Pattern(700, 3);
  KvnRun run = Run("3file " + address + " run " + Q(host.Write("job.bas", program)) + " JOB --type 5");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Read(store.path() / "ram" / "JOB%135"), program);

  const Bytes image = Pattern(32 * 100, 5);
  // The download stores only the image inside the wrapper; the other file below differs only in
  // FirmwareFile's second argument and is refused as a mismatch.
  const std::string firmware = host.Write("fw.bin", testsupport::FirmwareFile(1234, 0x4B560001, image));
  KvnRun check = Run("firmware " + address + " check " + Q(firmware));
  EXPECT_EQ(check.status, 0) << check.output;
  KvnRun down = Run("firmware " + address + " download " + Q(firmware));
  ASSERT_EQ(down.status, 0) << down.output;
  EXPECT_EQ(Read(store.path() / "firmware" / "image"), image);
  KvnRun up = Run("firmware " + address + " upload " + Q(host.File("fw-back.bin")));
  ASSERT_EQ(up.status, 0) << up.output;
  EXPECT_EQ(Read(host.File("fw-back.bin")), image);
  const std::string other = host.Write("other.bin", testsupport::FirmwareFile(1234, 0x1234, image));
  KvnRun mismatch = Run("firmware " + address + " download " + Q(other));
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_NE(mismatch.output.find("error 20020 (Firmware and Controller mismatch.)"), std::string::npos)
      << mismatch.output;

  KvnRun log = Run("log " + address);
  ASSERT_EQ(log.status, 0) << log.output;
  EXPECT_NE(log.output.find("flash block 3 written, 3 values\n"), std::string::npos) << log.output;
  EXPECT_NE(log.output.find("RAM run 0 0\n"), std::string::npos) << log.output;
  // The stored log file holds exactly the text kvn printed, byte for byte.
  EXPECT_EQ(Read(store.path() / "log"), Bytes(log.output.begin(), log.output.end()));
}

TEST_F(KvnFiles, BuildAndDownloadAProject) {
  // The build runs on a copy, so nothing is written into the source tree.
  test::TempDir project{"korvan-kvn-project"};
  std::filesystem::copy(std::string(KORVAN_SOURCE_DIR) + "/examples/project", project.path(),
                        std::filesystem::copy_options::recursive);
  const std::string package = host.File("conveyor.kpk");
  KvnRun build = Run("build " + Q(project.File("conveyor.kpj")) + " -o " + Q(package) + " --identity 7");
  ASSERT_EQ(build.status, 0) << build.output;
  ASSERT_TRUE(std::filesystem::exists(package));
  KvnRun down = Run("download " + address + " " + Q(package) + " conveyor");
  ASSERT_EQ(down.status, 0) << down.output;
  // A download with a package name shows in the simulator's output as command 110 with that name;
  // --ram shows as command 102.
  EXPECT_TRUE(sim.WaitForOutput("package cmd 110 \"conveyor\""));
  KvnRun ram = Run("download " + address + " " + Q(package) + " --ram");
  ASSERT_EQ(ram.status, 0) << ram.output;
  EXPECT_TRUE(sim.WaitForOutput("package cmd 102"));
  KvnRun bad = Run("build " + Q(project.File("conveyor.kpj")));
  // Without -o the build exits 2, a status distinct from the 1 of a failed operation.
  EXPECT_EQ(bad.status, 2);
  // A project file that is not there is no project without members.
  KvnRun missing = Run("build " + Q(project.File("nosuch.kpj")) + " -o " + Q(host.File("none.kpk")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("error 20014"), std::string::npos) << missing.output;
  // A failed build leaves no package file behind.
  EXPECT_FALSE(std::filesystem::exists(host.File("none.kpk")));
}

}  // namespace
}  // namespace korvan::e2e
