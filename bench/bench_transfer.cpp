// Download throughput of a 1 MB program package to the controller simulator
// over loopback UDP, through the whole library (connection, Ethernet
// transport, link engine, transfer engine), for several windows the
// controller offers: 1 waits for every block's reply, 10 and 100 send that
// many blocks per acknowledgement. The simulator checks every package it
// receives (decoding and member hashes), which is part of each figure.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_numbers.h"
#include "commands/envelope.h"
#include "commands/session.h"
#include "connection/connection.h"
#include "platform/udp_socket.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "sim/controller/state.h"
#include "sim/engine/controller.h"
#include "sim/frontends/udp_frontend.h"
#include "transfer/transfer_engine.h"

namespace {

namespace sim = korvan::sim;
using namespace korvan;

constexpr size_t kMemberBytes = 1000 * 1000;

// A coded package of one member of kMemberBytes, built from a scratch file.
std::vector<uint8_t> BulkPackage() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "korvan-bench-transfer";
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> content(kMemberBytes);
  uint32_t x = 1;
  for (uint8_t& b : content) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  std::ofstream((dir / "bulk.kfg").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  std::vector<uint8_t> image(project::KpjImageLength(1), 0);
  project::WriteKpjHeader(image.data(), 1);
  project::WriteKpjRecord(project::KpjRecord(image.data(), 0), "bulk.kfg", 13, -1, 0, 0);
  std::vector<uint8_t> package;
  project::BuildKpk(image.data(), dir.string(), nullptr, project::PackageCipher::kCoded, 1, package);
  std::filesystem::remove_all(dir);
  return package;
}

// The simulator on port 502 of the first free address of 127.77.x.y.
struct Rig {
  std::shared_ptr<sim::Controller> controller = std::make_shared<sim::Controller>();
  std::unique_ptr<sim::UdpFrontEnd> frontend;
  connection::ConnectionRef c;

  bool Start() {
    for (uint32_t host = 1; host < 2000 && !frontend; ++host) {
      auto f = std::make_unique<sim::UdpFrontEnd>(controller, nullptr);
      sim::UdpFrontEndOptions options;
      options.address = 0x7F4D0000u | host;
      if (f->Start(options)) frontend = std::move(f);
    }
    if (!frontend) return false;
    void* handle = nullptr;
    const std::string address = platform::FormatIpv4(frontend->endpoint().address);
    if (commands::OpenController(connection::kLinkEthernet, address.c_str(), &handle) != 0) return false;
    c = connection::AcquireConnection(handle);
    return c != nullptr;
  }
  ~Rig() {
    if (c) connection::CloseConnection(*c);
    c.reset();
    if (frontend) frontend->Stop();
  }
};

void BM_PackageDownload(benchmark::State& state) {
  static const std::vector<uint8_t> package = BulkPackage();
  Rig rig;
  if (package.empty() || !rig.Start()) {
    state.SkipWithError("cannot start the simulator");
    return;
  }
  const uint16_t window = static_cast<uint16_t>(state.range(0));
  rig.controller->WithState([window](sim::ControllerState& s) { s.blocks.settings.window = window; });
  for (auto _ : state) {
    int32_t rc = transfer::DownloadBlocks(*rig.c, commands::kCmdDownPackage, 0, package.data(),
                                          static_cast<uint32_t>(package.size()), nullptr);
    if (rc != 0) {
      state.SkipWithError(("download failed: " + std::to_string(rc)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package.size()));
  state.counters["blocks"] = static_cast<double>((package.size() + 991) / 992);
}

}  // namespace

BENCHMARK(BM_PackageDownload)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);
