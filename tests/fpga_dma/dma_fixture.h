// The driver's DMA channel factory and board FIFO factory over a simulated board, as the board
// object builds them, on virtual time; and host buffers of the test's own memory locked as the FIFO
// layer locks a caller's buffer.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fpga_interface/dma/board_fifo.h"
#include "fpga_interface/dma/vexl_dma_channel.h"
#include "support/fpga_interface_fixture.h"

namespace dmatest {

using nQX9713K000::nQXAPAL000::tPageList;
using nQX9713K000::nQXAPAL000::tStatus;
using qxvyr::BoardFifoVexl;

// Bytes of the test's memory locked into a page list: size bytes from offsetInPage in the first page.
class LockedBuffer {
public:
  static constexpr uint64_t kPage = 4096;
  LockedBuffer(uint64_t size, uint64_t offsetInPage) : memory_(size + offsetInPage + 2 * kPage), size_(size) {
    const uint64_t base = (reinterpret_cast<uint64_t>(memory_.data()) + kPage - 1) & ~(kPage - 1);
    data_ = reinterpret_cast<uint8_t*>(base) + offsetInPage;
    const uint64_t pages = (offsetInPage + size + kPage - 1) / kPage;
    pages_.set(nQXKAL220_tPageList_createFromUser(base, pages, 1), size, offsetInPage);
  }
  ~LockedBuffer() { nQXKAL220_tPageList_destroy(pages_.getHandle()); }
  LockedBuffer(const LockedBuffer&) = delete;
  LockedBuffer& operator=(const LockedBuffer&) = delete;

  uint8_t* data() { return data_; }
  uint64_t size() const { return size_; }
  const tPageList& pages() const { return pages_; }

private:
  std::vector<uint8_t> memory_;
  uint8_t* data_ = nullptr;
  uint64_t size_;
  tPageList pages_;
};

class FpgaDmaTest : public qxtest::FpgaInterfaceTest {
protected:
  // Default personality: FIFO 0 pattern source, 1 checking sink, 2 -> 3 loopback, 61 consumer.
  static constexpr uint32_t kSourceFifo = 0, kSinkFifo = 1, kLoopIn = 2, kLoopOut = 3;
  static constexpr uint32_t kSourceBase = 0x1000, kSinkBase = 0x1010, kLoopInBase = 0x1020, kLoopOutBase = 0x1030;

  void SetUp() override {
    FpgaInterfaceTest::SetUp();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    // Polls of the engines' state read the clock once a round: 10,000 rounds to a second.
    kalsim::clock::setReadStepNs(100'000);
  }
  void TearDown() override {
    tearDownDma();
    qxtest::FpgaInterfaceTest::TearDown();
  }
  // What the test left in the factories, then everything down to the board.
  void tearDownDma() {
    for (BoardFifoVexl* fifo : created_) fifos->destroyBoardFifo(fifo);
    created_.clear();
    buffers_.clear();
    tearDownInterface();
  }

  void start(const board::BoardConfig& config = board::BoardConfig{}) {
    build(config);
    tStatus status;
    ASSERT_TRUE(buildDma(status)) << status.getCode();
  }

  // A board FIFO as the FIFO layer makes one; destroyed at the end of the test.
  BoardFifoVexl* createFifo(uint32_t number, uint32_t base, uint8_t direction) {
    tStatus status;
    BoardFifoVexl* fifo = fifos->createBoardFifo(number, base, direction, status);
    EXPECT_TRUE(status.isClean()) << status.getCode();
    if (fifo != nullptr) created_.push_back(fifo);
    return fifo;
  }
  // A FIFO with a buffer of its own set (size bytes from the start of a page) and started; FIFO and
  // buffer last until the end of the test.
  struct Started {
    BoardFifoVexl* fifo;
    LockedBuffer* buffer;
  };
  Started startFifo(uint32_t number, uint32_t base, uint8_t direction, uint64_t size) {
    buffers_.push_back(std::make_unique<LockedBuffer>(size, 0));
    BoardFifoVexl* fifo = createFifo(number, base, direction);
    tStatus status;
    fifo->setBuffer(&buffers_.back()->pages(), status);
    fifo->start(status);
    EXPECT_TRUE(status.isClean()) << status.getCode();
    return {fifo, buffers_.back().get()};
  }
  void destroyFifo(BoardFifoVexl* fifo) {
    created_.erase(std::remove(created_.begin(), created_.end(), fifo), created_.end());
    fifos->destroyBoardFifo(fifo);
  }

  std::vector<BoardFifoVexl*> created_;
  std::vector<std::unique_ptr<LockedBuffer>> buffers_; // outlive the FIFOs on them
};

} // namespace dmatest
