// CRC-32 of 1 MiB (and of 4 KiB and 64 bytes): the driver's calculateCRC32 against zlib's crc32.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <vector>

#include "platform/numeric/crc32.h"
#include "ratios.h"

namespace {

// Both the buffer's length and the largest registered size: a larger Arg would read past the end
// of data().
constexpr size_t kSize = 1u << 20;

// Filled once, on the first call, then shared by both benchmarks. They call it ahead of their
// timed loops, so the fill is not measured.
const std::vector<unsigned char>& data() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> v(kSize);
    std::mt19937_64 random(7);
    // Keeps the low 8 bits of each 64-bit draw.
    for (unsigned char& byte : v) byte = static_cast<unsigned char>(random());
    return v;
  }();
  return bytes;
}

void BM_CalculateCRC32(benchmark::State& state) {
  const auto& bytes = data();
  const size_t length = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(nQX9713K000::nQXAPAL000::calculateCRC32(bytes.data(), length));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_CalculateCRC32)->Arg(kSize)->Arg(4096)->Arg(64);

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& bytes = data();
  const size_t length = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    // 0 is zlib's initial CRC value. The cast to uInt loses nothing, since lengths stop at
    // 1048576.
    benchmark::DoNotOptimize(crc32(0L, bytes.data(), static_cast<uInt>(length)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_ZlibCrc32)->Arg(kSize)->Arg(4096)->Arg(64);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("calculateCRC32 / zlib crc32, bytes", "BM_CalculateCRC32", "BM_ZlibCrc32"),
  });
}
