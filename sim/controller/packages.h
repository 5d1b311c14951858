#pragma once
// Program packages the simulated controller receives: downloads to the
// program store (commands 100 and 110) and into RAM to run (102). A package
// that has arrived whole is deciphered or decoded and checked: its header,
// its file table and every member's stored size and hash. A package that
// passes is kept, replacing the one before; one that fails is refused with
// 20011 (format, hash) or 20012 (lengths), and the one before stays.
//
// A RAM run takes the coded form only: an enciphered package on 102 is
// refused. An enciphered package that the host has coded for a RAM run keeps
// the encipher flag of its header and the unused bytes of its last block.
//
// Command 302 uploads the project image (the file table with sizes and
// hashes) of the package in the program store.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/engine/command.h"

namespace korvan::sim {

class Controller;

struct PackageMember {
  std::string name;
  uint8_t kind = 0;
  int8_t auto_run = 0;
  uint32_t size = 0;  // stored size, padding included
  uint32_t hash = 0;
  bool operator==(const PackageMember&) const = default;
};

struct ReceivedPackage {
  uint16_t command = 0;
  std::string name;  // as the download named it
  uint32_t length = 0;
  bool enciphered = false;  // as it arrived
  bool recoded = false;     // coded from an enciphered package (a RAM run's form)
  bool has_password = false;
  uint32_t identity = 0;
  std::vector<uint8_t> digest;  // of the password, 16 bytes
  std::vector<uint8_t> image;   // the project image, sizes and hashes included
  std::vector<PackageMember> members;
};

struct PackageStore {
  std::optional<ReceivedPackage> program;  // commands 100 and 110
  std::optional<ReceivedPackage> ram;      // command 102
  uint64_t accepted = 0;
  uint64_t refused = 0;
  uint32_t last_refusal = 0;  // status of the latest refused package
  uint16_t last_refused_command = 0;
  std::optional<ReceivedPackage> latest;  // the latest accepted
};

// Opens and checks a package: 0, or the status it is refused with.
uint32_t VerifyPackage(std::span<const uint8_t> bytes, ReceivedPackage* out);

// One line for the package, then one per member: name, kind, auto-run,
// stored size and hash.
std::vector<std::string> DescribePackage(const ReceivedPackage& package);

// Lines about the packages received since the counts in `seen` (updated):
// the latest accepted package with its members, the latest refusal. Empty
// when nothing new arrived.
struct PackagesSeen {
  uint64_t accepted = 0;
  uint64_t refused = 0;
};
std::vector<std::string> NewPackageLines(Controller& controller, PackagesSeen* seen);

void RegisterPackageCommands(CommandTable& table);

// Test and command-line view, under the controller's lock.
std::optional<ReceivedPackage> ProgramPackage(Controller& controller);
std::optional<ReceivedPackage> RamPackage(Controller& controller);
PackageStore PackageSummary(Controller& controller);

}  // namespace korvan::sim
