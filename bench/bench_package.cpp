// Building the example project's program package (examples/project: BASIC
// programs, a compiled library, a PLC program, a panel file, three pictures
// and a font), from the project file's image to the finished package.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "project/kpj_image.h"
#include "project/kpk.h"
#include "project/project_file.h"

using namespace korvan::project;

namespace {

const std::string kExample = std::string(KORVAN_SOURCE_DIR) + "/examples/project/";

std::vector<uint8_t> ExampleImage() {
  std::vector<uint8_t> image(KpjImageLength(kKpjMaxProjectRecords));
  if (MakeMultiFileKpj(image.data(), nullptr, kExample + "conveyor.kpj") != 0) std::abort();
  image.resize(KpjImageLength(KpjRecordCount(image.data())));
  return image;
}

// Arguments: encipher flag, picture packing flag.
void BM_BuildExamplePackage(benchmark::State& state) {
  auto image = ExampleImage();
  korvan::StoreLe32(&image[kKpjOffPicturePack], static_cast<uint32_t>(state.range(1)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> package;
    if (BuildKpk(image.data(), kExample, "Belt-42", static_cast<PackageCipher>(static_cast<uint8_t>(state.range(0))), 1,
                 package) != 0) {
      state.SkipWithError("build failed");
      break;
    }
    bytes = package.size();
    benchmark::DoNotOptimize(package.data());
  }
  state.counters["package_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BuildExamplePackage)
    ->ArgNames({"enciphered", "packed"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_ExampleProjectImage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ExampleImage());
}
BENCHMARK(BM_ExampleProjectImage)->Unit(benchmark::kMicrosecond);

}  // namespace
