// DMA and interrupt waits of the FPGA interface on the simulated board, each against an anchor in
// the same run:
//  - loopback throughput: 256 KiB acquire/release steps through a host-to-FPGA FIFO into its
//    FPGA-to-host loopback partner over 4 MiB rings, against two memcpy of the same bytes between
//    4 MiB rings (goal: at least half the anchor's throughput, a time ratio of at most 2);
//  - interrupt wait: a round trip in which a simulated personality interrupt wakes a thread waiting
//    in waitOnIrqs and that thread answers through a condition variable, against a round trip of
//    two condition-variable wake-ups (goal: a time ratio of at most 3).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fpga_interface/irq/irq_handler.h"
#include "kalsim/kalsim.h"
#include "ratios.h"
#include "support/fpga_path.h"

namespace {

using nQX9713K000::nQXAPAL000::tPageList;
using nQX9713K000::nQXAPAL000::tStatus;
using qxvyr::BoardFifoVexl;

constexpr uint64_t kPage = 4096;
constexpr uint64_t kRing = 4u << 20;
constexpr uint64_t kStep = 256u << 10;
constexpr uint32_t kForever = 0xFFFFFFFFu;

// A 4 MiB ring of the process's memory locked for the device.
class LockedRing {
public:
  LockedRing() : memory_(kRing + kPage) {
    const uint64_t base = (reinterpret_cast<uint64_t>(memory_.data()) + kPage - 1) & ~(kPage - 1);
    pages_.set(nQXKAL220_tPageList_createFromUser(base, kRing / kPage, 1), kRing, 0);
  }
  ~LockedRing() { nQXKAL220_tPageList_destroy(pages_.getHandle()); }
  const tPageList& pages() const { return pages_; }

private:
  std::vector<uint8_t> memory_;
  tPageList pages_;
};

// The simulated board with the driver's side of the bridge built over it.
struct Rig {
  board::Board simulated;
  qxtest::FpgaPath path;
  bool ready = false;
  Rig() {
    simulated.pci().attach();
    tStatus status;
    ready = path.build(simulated, status) && path.buildDma(status);
  }
  ~Rig() {
    path.tearDown();
    simulated.pci().detach();
  }
};

// One step writes 256 KiB into the host-to-FPGA ring's space and takes 256 KiB out of the
// FPGA-to-host ring: the engine moves the bytes while the driver releases them.
void BM_LoopbackSteps(benchmark::State& state) {
  kalsim::reset();
  Rig rig;
  LockedRing inRing, outRing;
  tStatus status;
  BoardFifoVexl* in = rig.path.fifos->createBoardFifo(2, 0x1020, BoardFifoVexl::kHostToTarget, status);
  BoardFifoVexl* out = rig.path.fifos->createBoardFifo(3, 0x1030, BoardFifoVexl::kTargetToHost, status);
  if (!rig.ready || status.isFatal()) {
    state.SkipWithError("the DMA path could not be built");
    return;
  }
  in->setBuffer(&inRing.pages(), status);
  out->setBuffer(&outRing.pages(), status);
  out->start(status);
  in->start(status);
  uint64_t at = 0;
  bool timedOut = false;
  for (auto _ : state) {
    in->acquire(at + kStep, kForever, timedOut, status);
    in->release(kStep, status);
    out->acquire(at + kStep, kForever, timedOut, status);
    out->release(kStep, status);
    at += kStep;
  }
  if (status.isFatal()) state.SkipWithError("a FIFO operation failed");
  in->stop(status);
  out->stop(status);
  rig.path.fifos->destroyBoardFifo(in);
  rig.path.fifos->destroyBoardFifo(out);
  state.SetBytesProcessed(static_cast<int64_t>(at));
}
BENCHMARK(BM_LoopbackSteps)->UseRealTime();

// The anchor: the same bytes copied twice, from one 4 MiB ring into another and on into a third.
void BM_TwoMemcpy(benchmark::State& state) {
  std::vector<uint8_t> a(kRing, 1), b(kRing, 2), c(kRing, 3);
  uint64_t at = 0;
  for (auto _ : state) {
    const uint64_t place = at % kRing;
    std::memcpy(b.data() + place, a.data() + place, kStep);
    std::memcpy(c.data() + place, b.data() + place, kStep);
    benchmark::ClobberMemory();
    at += kStep;
  }
  state.SetBytesProcessed(static_cast<int64_t>(at));
}
BENCHMARK(BM_TwoMemcpy)->UseRealTime();

// One thread's wake-up, told back through a flag and a condition variable.
struct Answer {
  std::mutex mutex;
  std::condition_variable condition;
  bool given = false;
  void give() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      given = true;
    }
    condition.notify_one();
  }
  void take() {
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return given; });
    given = false;
  }
};

void BM_IrqWaitRoundTrip(benchmark::State& state) {
  kalsim::reset();
  Rig rig;
  qxvyr::IrqHandler irq(*rig.path.fpgaWindow, *rig.path.manager);
  tStatus status;
  irq.setIrqRegisterBase(0x2000);
  irq.enableIrqs(status);
  irq.irqNodeReserve(status);
  if (!rig.ready || status.isFatal()) {
    state.SkipWithError("the IRQ handler could not be enabled");
    return;
  }
  Answer answer;
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    for (;;) {
      bool timedOut = false;
      tStatus waited;
      irq.waitOnIrqs(0x1, kForever, timedOut, waited);
      if (stop) return;
      irq.acknowledgeIrqs(0x1, waited);
      answer.give();
    }
  });
  for (auto _ : state) {
    // The personality raises its request once the client waits: the waiter's mask is armed.
    while (rig.simulated.personality().armed() != 0x1) std::this_thread::yield();
    rig.simulated.personality().raiseIrqs(0x1);
    answer.take();
  }
  stop = true;
  irq.abortWaits(-50405);
  waiter.join();
  tStatus disabled;
  irq.disableIrqs(disabled);
}
BENCHMARK(BM_IrqWaitRoundTrip)->UseRealTime();

void BM_CondvarRoundTrip(benchmark::State& state) {
  Answer ping, pong;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.take();
      if (stop) return;
      pong.give();
    }
  });
  for (auto _ : state) {
    ping.give();
    pong.take();
  }
  stop = true;
  ping.give();
  partner.join();
}
BENCHMARK(BM_CondvarRoundTrip)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::pair("256 KiB loopback step / two memcpy of 256 KiB (goal <= 2)", "BM_LoopbackSteps/real_time",
                     "BM_TwoMemcpy/real_time"),
       qxbench::pair("IRQ wait round trip / condition-variable round trip (goal <= 3)", "BM_IrqWaitRoundTrip/real_time",
                     "BM_CondvarRoundTrip/real_time")});
}
