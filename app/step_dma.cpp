// DMA through the simulated bridge: the driver's DMA channels and board FIFOs over the board's DMA
// engine move a stream from host memory into the FPGA's loopback pair and back. A writer thread
// fills the host-to-FPGA ring, this thread drains the FPGA-to-host ring, and both block in their
// acquires until the board interrupt reports progress. --dma-loopback SIZE picks the byte count.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/fpga/dma_fifos.h"
#include "fpga_interface/dma/board_fifo.h"
#include "fpga_interface/dma/vexl_dma_channel.h"
#include "device_core/device.h"
#include "sim_steps.h"

namespace step_dma {
namespace {

// The parts of the driver whose codes the step prints: the FPGA's FIFOs and DMA channels.
constexpr sim::Parts kAnswered = sim::Part::FpgaSession;

using nQX9713K000::nQXAPAL000::tPageList;
using nQX9713K000::nQXAPAL000::tStatus;
using qxvyr::BoardFifoVexl;

constexpr const char kStep[] = "dma";
constexpr uint64_t kMostBytes = uint64_t(1) << 30;
constexpr uint64_t kPage = 4096;
constexpr uint32_t kForever = 0xFFFFFFFFu;
// Rings of 4 MiB, and steps that are no page multiples so that every ring wrap splits one.
constexpr uint64_t kRingBytes = 4u << 20;
constexpr uint64_t kWriteStep = (256u << 10) + 13;
constexpr uint64_t kReadStep = (192u << 10) - 7;

std::string sizeText = "67108864";
uint64_t loopbackBytes = 64u << 20;

std::string checkSize(const std::string& text) {
  uint64_t value = 0;
  std::string problem = sim::parseNumber(text, kMostBytes, value);
  if (problem.empty() && value == 0) problem = "a loopback of 0 bytes moves nothing";
  if (problem.empty()) loopbackBytes = value;
  return problem;
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--dma-loopback", "SIZE", sizeText,
               "Bytes to move through the simulated DMA loopback, 1 to 1073741824 (1 GiB), decimal or 0x hexadecimal",
               checkSize);
}

// The process's own memory locked for the device, as a FIFO locks a caller's buffer.
class LockedRing {
public:
  explicit LockedRing(uint64_t size) : memory_(size + kPage) {
    const uint64_t base = (reinterpret_cast<uint64_t>(memory_.data()) + kPage - 1) & ~(kPage - 1);
    data_ = reinterpret_cast<uint8_t*>(base);
    pages_.set(nQXKAL220_tPageList_createFromUser(base, (size + kPage - 1) / kPage, 1), size, 0);
  }
  ~LockedRing() { nQXKAL220_tPageList_destroy(pages_.getHandle()); }
  bool locked() const { return !pages_.isEmpty(); }
  uint8_t* data() { return data_; }
  const tPageList& pages() const { return pages_; }

private:
  std::vector<uint8_t> memory_;
  uint8_t* data_ = nullptr;
  tPageList pages_;
};

// Calls piece(place in the ring, stream offset, length) for count bytes from the cumulative offset.
template <typename Piece>
void ringPieces(uint64_t offset, uint64_t count, Piece piece) {
  while (count > 0) {
    const uint64_t place = offset % kRingBytes;
    const uint64_t length = std::min(count, kRingBytes - place);
    piece(place, offset, length);
    offset += length;
    count -= length;
  }
}

struct Totals {
  uint64_t written = 0, read = 0, writeChunks = 0, readChunks = 0, mismatchedBytes = 0;
};

// Moves bytes from in through the loopback into out; false when a FIFO operation failed.
bool moveThrough(BoardFifoVexl& in, BoardFifoVexl& out, LockedRing& inRing, LockedRing& outRing, uint64_t bytes,
                 Totals& totals, tStatus& status) {
  tStatus writerStatus;
  std::thread writer([&] {
    uint64_t at = 0;
    while (at < bytes && writerStatus.isClean()) {
      const uint64_t n = std::min(kWriteStep, bytes - at);
      bool timedOut = false;
      in.acquire(at + n, kForever, timedOut, writerStatus);
      ringPieces(at, n, [&](uint64_t place, uint64_t offset, uint64_t length) {
        board::fpga::fillPattern(offset, inRing.data() + place, length);
      });
      in.release(n, writerStatus);
      at += n;
      ++totals.writeChunks;
    }
    totals.written = at;
    if (writerStatus.isFatal()) out.abortWaits(-50405); // the reader would wait for ever
  });
  std::vector<uint8_t> expected(kReadStep);
  uint64_t at = 0;
  while (at < bytes && status.isClean()) {
    const uint64_t n = std::min(kReadStep, bytes - at);
    bool timedOut = false;
    out.acquire(at + n, kForever, timedOut, status);
    ringPieces(at, n, [&](uint64_t place, uint64_t offset, uint64_t length) {
      board::fpga::fillPattern(offset, expected.data(), length);
      if (std::memcmp(outRing.data() + place, expected.data(), length) == 0) return;
      for (uint64_t i = 0; i < length; ++i) totals.mismatchedBytes += outRing.data()[place + i] != expected[i];
    });
    out.release(n, status);
    at += n;
    ++totals.readChunks;
  }
  totals.read = at;
  if (status.isFatal()) in.abortWaits(-50405); // the writer would wait for ever
  writer.join();
  status.merge(writerStatus);
  return status.isClean();
}

// The loopback pair of the board's personality: its host-to-FPGA end and the FPGA-to-host one.
bool findLoopback(const board::BoardConfig& config, board::fpga::DmaFifoConfig& in, board::fpga::DmaFifoConfig& out) {
  for (const board::fpga::DmaFifoConfig& fifo : config.personality.fifos) {
    if (fifo.stream != board::fpga::StreamKind::Loopback) continue;
    for (const board::fpga::DmaFifoConfig& peer : config.personality.fifos) {
      if (peer.number != fifo.peer || peer.stream != board::fpga::StreamKind::LoopbackOut) continue;
      in = fifo;
      out = peer;
      return true;
    }
  }
  return false;
}

bool runLoopback(sim::Context& context) {
  auto* simulated = static_cast<board::Board*>(context.board);
  board::fpga::DmaFifoConfig inConfig, outConfig;
  if (simulated == nullptr || simulated->pci().handle() == nullptr ||
      !findLoopback(simulated->config(), inConfig, outConfig)) {
    sim::report(kStep, "no simulated board with a loopback pair attached");
    return false;
  }
  tStatus status;
  // The device's board object: its DMA channels and board FIFO factory over the board interrupt.
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  nQX9713K000::tDeviceRfVyr::tFpgaManager* boardObject = device != nullptr ? device->getFpgaManager() : nullptr;
  if (boardObject == nullptr || boardObject->getBoardFifoFactory() == nullptr) {
    sim::report(kStep, "the device holds no FPGA board object");
    return false;
  }
  qxvyr::BoardFifoFactoryVexl* fifos = boardObject->getBoardFifoFactory();
  sim::report(kStep,
              "bridge: %u DMA channels, link blocks of %u bytes; loopback FIFO %u (at 0x%X) into FIFO %u (at 0x%X)",
              boardObject->getDmaChannelFactory().getChannelCount(), fifos->getLinkSize(), inConfig.number,
              inConfig.registerBase, outConfig.number, outConfig.registerBase);

  LockedRing inRing(kRingBytes), outRing(kRingBytes);
  if (!inRing.locked() || !outRing.locked()) {
    sim::report(kStep, "host rings could not be locked");
    return false;
  }
  BoardFifoVexl* in =
      fifos->createBoardFifo(inConfig.number, inConfig.registerBase, BoardFifoVexl::kHostToTarget, status);
  BoardFifoVexl* out =
      fifos->createBoardFifo(outConfig.number, outConfig.registerBase, BoardFifoVexl::kTargetToHost, status);
  if (in == nullptr || out == nullptr) {
    sim::report(kStep, "board FIFOs not created: status %s", sim::statusText(status.getCode(), kAnswered).c_str());
    fifos->destroyBoardFifo(in);
    fifos->destroyBoardFifo(out);
    return false;
  }
  in->setBuffer(&inRing.pages(), status);
  out->setBuffer(&outRing.pages(), status);
  out->start(status);
  in->start(status);
  sim::report(kStep, "rings of %llu bytes set and both FIFOs started: status %s",
              static_cast<unsigned long long>(kRingBytes), sim::statusText(status.getCode(), kAnswered).c_str());

  Totals totals;
  const auto begin = std::chrono::steady_clock::now();
  if (status.isClean()) moveThrough(*in, *out, inRing, outRing, loopbackBytes, totals, status);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const uint64_t inPosition = in->getChannel()->readPosition();
  const uint64_t outPosition = out->getChannel()->readPosition();
  tStatus stopped;
  in->stop(stopped);
  out->stop(stopped);
  fifos->destroyBoardFifo(in);
  fifos->destroyBoardFifo(out);

  const bool matched = totals.mismatchedBytes == 0 && totals.read == loopbackBytes;
  sim::report(kStep, "moved %llu bytes: %llu chunks written, %llu chunks read (%.0f MB/s on this machine)",
              static_cast<unsigned long long>(totals.read), static_cast<unsigned long long>(totals.writeChunks),
              static_cast<unsigned long long>(totals.readChunks), seconds > 0 ? totals.read / seconds / 1e6 : 0.0);
  sim::report(kStep, "final positions: host-to-FPGA channel %llu, FPGA-to-host channel %llu",
              static_cast<unsigned long long>(inPosition), static_cast<unsigned long long>(outPosition));
  sim::report(kStep, "every byte matched: %s (%llu bytes differ); transfer status %s, stop status %s",
              matched ? "yes" : "no", static_cast<unsigned long long>(totals.mismatchedBytes),
              sim::statusText(status.getCode(), kAnswered).c_str(),
              sim::statusText(stopped.getCode(), kAnswered).c_str());
  return matched && status.isClean() && stopped.isClean() && inPosition == loopbackBytes &&
         outPosition == loopbackBytes;
}

sim::StepRegistration dma(500, kStep, runLoopback, addOptions);

} // namespace
} // namespace step_dma
