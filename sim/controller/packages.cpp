/*
 * Receives project packages through the block-download handlers, verifies them, and keeps the
 * latest good package for each destination in state.packages. PackageArrived runs VerifyPackage on
 * each finished download, counts it as accepted or refused, and stores it as the RAM package for
 * the RAM download command or as the program package otherwise. The upload command hands back the
 * stored program's image. The remaining functions read the store through Controller::WithState and
 * return copies, and NewPackageLines reports what changed since the caller's last look by
 * comparing the counters it keeps in a PackagesSeen.
 */
#include "sim/controller/packages.h"

#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "project/codings.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "project/kpk_reader.h"
#include "sim/controller/block_transfers.h"
#include "sim/controller/state.h"
#include "sim/engine/controller.h"

namespace korvan::sim {
namespace {

using commands::kCmdDownPackage;
using commands::kCmdDownPackageAndRun;
using commands::kCmdDownPackageToRam;
using commands::kCmdUpCurProject;

// The OpenKpk return code that maps to the file-format status; any other non-zero code maps to the
// file-length status.
constexpr int32_t kReaderFormat = 20011;

// Counts the refusal and keeps its status and command for NewPackageLines, then returns the status
// so that a caller can return it in one step.
uint32_t Refuse(ControllerState& state, uint16_t command, uint32_t status) {
  ++state.packages.refused;
  state.packages.last_refusal = status;
  state.packages.last_refused_command = command;
  return status;
}

uint32_t PackageArrived(ControllerState& state, const BlockDownload& download) {
  ReceivedPackage package;
  if (uint32_t status = VerifyPackage(download.data, &package); status != kStatusOk)
    return Refuse(state, download.command, status);
  // The host codes a package for a RAM run; the controller has no key for it.
  if (download.command == kCmdDownPackageToRam && package.enciphered)
    return Refuse(state, download.command, kStatusFileFormat);
  package.command = download.command;
  package.name = download.name;
  ++state.packages.accepted;
  // latest is copied before the move below, so it keeps the package whichever slot takes it.
  state.packages.latest = package;
  // Both other download commands, with or without a run, store into the program slot and replace
  // what was there.
  if (download.command == kCmdDownPackageToRam)
    state.packages.ram = std::move(package);
  else
    state.packages.program = std::move(package);
  return kStatusOk;
}

// The requested name is ignored. The reply is the image bytes that VerifyPackage kept, not the
// whole package.
uint32_t CurrentProject(ControllerState& state, const std::string&, std::vector<uint8_t>* bytes) {
  if (!state.packages.program) return kStatusNoFile;
  *bytes = state.packages.program->image;
  return kStatusOk;
}

bool AllZero(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes)
    if (b) return false;
  return true;
}

}  // namespace

uint32_t VerifyPackage(std::span<const uint8_t> bytes, ReceivedPackage* out) {
  // An enciphered package that the host turned into the coded form for a RAM
  // run still says it is enciphered; read it as the coded package it is.
  bool recoded = false;
  // Holds the altered package only when recoding is needed; otherwise the caller's bytes are read
  // in place.
  std::vector<uint8_t> copy;
  if (bytes.size() >= project::kKpkHeaderSize) {
    uint8_t head[project::kKpkHeaderSize];
    // The header is decoded on a local copy only to test the magic and the encipher byte, so bytes
    // itself is not changed.
    std::memcpy(head, bytes.data(), sizeof head);
    project::TwoMinusCode(head, sizeof head);
    if (project::HasKpkMagic(head) && head[project::kKpkOffEncipher] == 1) {
      copy.assign(bytes.begin(), bytes.end());
      copy[project::kKpkOffEncipher] = 2;  // the coded form of 0
      recoded = true;
    }
  }
  const std::span<const uint8_t> view = recoded ? std::span<const uint8_t>(copy) : bytes;
  project::KpkContents k;
  if (int32_t rc = project::OpenKpk(view, k); rc != 0) return rc == kReaderFormat ? kStatusFileFormat : kStatusFileLength;
  const uint8_t* plain = k.plain.data();
  // The header's length is the package's, to the byte.
  if (LoadLe32(plain + project::kKpkOffLength) != bytes.size()) return kStatusFileLength;
  if (LoadLe16(plain + project::kKpkOffOne) != 1 || plain[project::kKpkOffPassword] > 1) return kStatusFileFormat;
  const std::span<const uint8_t> digest(plain + project::kKpkOffDigest, 16);
  // A package without a password must carry an all-zero digest.
  if (!k.hasPassword && !AllZero(digest)) return kStatusFileFormat;
  const uint8_t* image = plain + project::kKpkHeaderSize;
  if (!AllZero(std::span<const uint8_t>(image + project::kKpjOffZeroed, 4))) return kStatusFileFormat;

  // Members follow the table without gaps; a coded package ends with the last
  // one, an enciphered one may carry unused bytes up to its last block.
  const size_t n = k.members.size();
  // The first member must start right after the header and an image whose length depends on the
  // member count. With member sizes 8 and 12, the second member must start 8 bytes later, and end
  // finishes 20 bytes past the image.
  uint64_t end = project::kKpkHeaderSize + project::KpjImageLength(n);
  for (const project::KpkMember& m : k.members) {
    // Each member needs a name, a size that is a whole number of 4-byte words, and an offset
    // exactly where the previous member ended.
    if (m.name.empty() || m.size % 4 != 0 || m.offset != end) return kStatusFileLength;
    end += m.size;
  }
  // The unused bytes after the last member that enciphering leaves.
  const bool whole_blocks = k.enciphered || recoded;
  // A coded package must end exactly with its last member, while an enciphered or recoded one may
  // carry trailing bytes but must not fall short.
  if (whole_blocks ? end > bytes.size() : end != bytes.size()) return kStatusFileLength;
  // Hashes are checked only after every layout test has passed.
  for (const project::KpkMember& m : k.members) {
    const std::span<const uint8_t> stored(plain + m.offset, m.size);
    if (!project::StoredMemberMatchesHash(m.kind, stored, m.hash)) return kStatusFileFormat;
  }

  // *out is written only after every check has passed, so a refused package leaves it as it was.
  ReceivedPackage p;
  p.length = static_cast<uint32_t>(bytes.size());
  p.enciphered = k.enciphered;
  p.recoded = recoded;
  p.has_password = k.hasPassword;
  p.identity = k.identity;
  p.digest.assign(digest.begin(), digest.end());
  // The image kept is the part that follows the header, sized by the member count; member contents
  // are not kept, only their descriptions.
  p.image.assign(image, image + project::KpjImageLength(n));
  for (const project::KpkMember& m : k.members)
    p.members.push_back(PackageMember{m.name, m.kind, m.autoRun, m.size, m.hash});
  *out = std::move(p);
  return kStatusOk;
}

std::vector<std::string> DescribePackage(const ReceivedPackage& package) {
  std::vector<std::string> lines;
  // snprintf cuts any line longer than this buffer, so long names are truncated rather than
  // overflowing.
  char line[160];
  std::snprintf(line, sizeof line, "package cmd %u \"%s\": %u bytes, %s, %zu members, identity 0x%08X",
                package.command, package.name.c_str(), package.length, package.enciphered ? "enciphered" : package.recoded ? "coded from enciphered" : "coded",
                package.members.size(), package.identity);
  lines.emplace_back(line);
  for (const PackageMember& m : package.members) {
    std::snprintf(line, sizeof line, "  member %-25s kind %3u auto-run %4d size %8u hash 0x%08X", m.name.c_str(),
                  m.kind, m.auto_run, m.size, m.hash);
    lines.emplace_back(line);
  }
  return lines;
}

void RegisterPackageCommands(CommandTable& table) {
  // The three download commands share one handler, and PackageArrived tells them apart by the
  // command number.
  for (uint16_t command : {kCmdDownPackageAndRun, kCmdDownPackageToRam, kCmdDownPackage})
    table.Register(command, MakeDownloadHandler(PackageArrived));
  table.Register(kCmdUpCurProject, MakeUploadHandler(CurrentProject));
}

std::optional<ReceivedPackage> ProgramPackage(Controller& controller) {
  // Returns a copy of the stored optional, which is empty until a program package has been
  // accepted.
  return controller.WithState([](ControllerState& s) { return s.packages.program; });
}

std::optional<ReceivedPackage> RamPackage(Controller& controller) {
  return controller.WithState([](ControllerState& s) { return s.packages.ram; });
}

std::vector<std::string> NewPackageLines(Controller& controller, PackagesSeen* seen) {
  struct News {
    uint64_t accepted = 0, refused = 0;
    uint32_t refusal = 0;
    uint16_t refused_command = 0;
    std::optional<ReceivedPackage> latest;
  };
  // Copied so that the lambda captures the old counters by value.
  const PackagesSeen before = *seen;
  News news = controller.WithState([before](ControllerState& s) {
    News n{s.packages.accepted, s.packages.refused, s.packages.last_refusal, s.packages.last_refused_command, {}};
    // The package is copied out only when new ones were accepted, which avoids a large copy on
    // every look.
    if (n.accepted != before.accepted) n.latest = s.packages.latest;
    return n;
  });
  std::vector<std::string> lines;
  // Only the latest of each outcome is kept: a burst between two looks shows
  // its last one.
  if (news.latest) lines = DescribePackage(*news.latest);
  if (news.refused != before.refused) {
    char line[96];
    std::snprintf(line, sizeof line, "package cmd %u refused with status %u (%llu refused so far)",
                  news.refused_command, news.refusal, static_cast<unsigned long long>(news.refused));
    lines.emplace_back(line);
  }
  // Updated to the counts just read, so the next call reports only later arrivals. For example,
  // seen showing 2 accepted while the state shows 5 gives a single description, of the fifth
  // package.
  seen->accepted = news.accepted;
  seen->refused = news.refused;
  return lines;
}

PackageStore PackageSummary(Controller& controller) {
  // A full copy of the store, including the stored packages.
  return controller.WithState([](ControllerState& s) { return s.packages; });
}

}  // namespace korvan::sim
