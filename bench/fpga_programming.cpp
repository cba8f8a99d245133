// FPGA programming's two fast paths against their plain counterparts:
//  - decoding the built-in image (one raw LZ4 block of 24,426,256 bytes) into the kernel mapping of
//    the page list the CPLD is then sent from, as the board object does (the decoded size checked,
//    the rest of the last page zeroed), against LZ4_decompress_safe of the same block into a flat
//    buffer (goal: at least 0.95 of its speed);
//  - an uncontended reader acquire and release of the FPGA-session lock against std::shared_mutex's
//    lock_shared and unlock_shared (goal: at most 1.0 of its time).
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <shared_mutex>
#include <vector>

#include "fpga_interface/board/rf_vyr_fpga_manager.h"
#include "fpga_interface/lock/reader_writer_lock.h"
#include "fpga_interface/programming/built_in_image.h"
#include "kalsim/kalsim.h"
#include "ratios.h"

namespace {

using nQXAPALS100::tStatus;

void BM_DecodeIntoPageList(benchmark::State& state) {
  kalsim::reset();
  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  const uint64_t page = nQXKAL100_getPageSize();
  const uint64_t pages = (image.decodedSize + page - 1) / page;
  nQXKAL220_tPageList* list = nQXKAL220_tPageList_createFromAllocation(pages, 7);
  void* mapped = list != nullptr ? nQXKAL220_tPageList_mapToKernel(list) : nullptr;
  if (mapped == nullptr) {
    state.SkipWithError("no page list");
    return;
  }
  for (auto _ : state) {
    tStatus status;
    wqtvyr::decodeBitstreamLz4(image.data, image.compressedSize, image.decodedSize, mapped, pages * page, status);
    if (status.isFatal()) state.SkipWithError("the image did not decode");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * image.decodedSize);
  nQXKAL220_tPageList_unmapFromKernel(list, mapped);
  nQXKAL220_tPageList_destroy(list);
}
BENCHMARK(BM_DecodeIntoPageList)->Unit(benchmark::kMillisecond);

void BM_Lz4FlatBuffer(benchmark::State& state) {
  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  std::vector<char> flat(image.decodedSize);
  for (auto _ : state) {
    const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(image.data), flat.data(),
                                            static_cast<int>(image.compressedSize), static_cast<int>(flat.size()));
    if (decoded != static_cast<int>(image.decodedSize)) state.SkipWithError("the image did not decode");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * image.decodedSize);
}
BENCHMARK(BM_Lz4FlatBuffer)->Unit(benchmark::kMillisecond);

void BM_ReaderAcquireRelease(benchmark::State& state) {
  kalsim::reset();
  tStatus status;
  qxvyr::ReaderWriterLock lock(status);
  for (auto _ : state) {
    lock.acquireReader();
    benchmark::ClobberMemory();
    lock.releaseReader();
  }
}
BENCHMARK(BM_ReaderAcquireRelease);

void BM_SharedMutexLockShared(benchmark::State& state) {
  std::shared_mutex mutex;
  for (auto _ : state) {
    mutex.lock_shared();
    benchmark::ClobberMemory();
    mutex.unlock_shared();
  }
}
BENCHMARK(BM_SharedMutexLockShared);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::pair("decode speed, page list over flat buffer (goal >= 0.95)", "BM_Lz4FlatBuffer",
                     "BM_DecodeIntoPageList"),
       qxbench::pair("reader acquire+release / shared_mutex lock_shared+unlock_shared (goal <= 1.0)",
                     "BM_ReaderAcquireRelease", "BM_SharedMutexLockShared")});
}
