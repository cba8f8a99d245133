// A simulated board with the board object built over it as the device builds it (on the stand-in
// device), on virtual time.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "kalsim/kalsim.h"
#include "support/fpga_board_rig.h"
#include "support/platform_fixture.h"

namespace qxtest {

class ProgrammingTest : public VirtualTimeTest, protected FpgaBoardRig {
protected:
  using tStatus = nQXAPALS100::tStatus;

  void TearDown() override {
    tearDown();
    if (board != nullptr) board->pci().detach();
    board.reset();
    VirtualTimeTest::TearDown();
  }

  void build(const board::BoardConfig& config = board::BoardConfig{}) {
    board = std::make_unique<board::Board>(config);
    board->pci().attach();
    tStatus status;
    ASSERT_TRUE(FpgaBoardRig::build(*board, status)) << status.getCode();
  }

  // Builds and initialises; the initialisation must succeed.
  void buildInitialized(const board::BoardConfig& config = board::BoardConfig{}) {
    build(config);
    tStatus status;
    manager().initialize(status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_EQ(manager().getOwnStatus().getCode(), 0);
  }

  std::unique_ptr<board::Board> board;
};

} // namespace qxtest

namespace qxtest {

// Bytes in a fresh page list of whole pages, as a download hands them to the board object.
class PageBuffer {
public:
  explicit PageBuffer(const std::vector<uint8_t>& bytes) {
    const uint64_t page = nQXKAL100_getPageSize();
    const uint64_t pages = (bytes.size() + page - 1) / page;
    nQXKAL220_tPageList* handle = nQXKAL220_tPageList_createFromAllocation(pages, 7);
    if (handle == nullptr) return;
    list.set(handle, pages * page, 0);
    auto* mapped = static_cast<uint8_t*>(nQXKAL220_tPageList_mapToKernel(handle));
    std::memcpy(mapped, bytes.data(), bytes.size());
    nQXKAL220_tPageList_unmapFromKernel(handle, mapped);
  }
  ~PageBuffer() {
    if (list.getHandle() != nullptr) nQXKAL220_tPageList_destroy(list.getHandle());
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  nQX9713K000::nQXAPAL000::tPageList list;
};

} // namespace qxtest
