// The device started on the simulated board, and requests sent through user files of the
// instrument interface.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "request_interface/interfaces.h"
#include "support/platform_fixture.h"

namespace qxtest {

template <class T>
uint64_t callerAddress(T* memory) {
  return reinterpret_cast<uint64_t>(memory);
}

class SessionDeviceTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    heapBeforeLoad = kalsim::heap::outstandingBlocks();
    ASSERT_EQ(shell.load(), 0);
    board = std::make_unique<board::Board>(board::BoardConfig{});
    function = board->pci().attach();
    ASSERT_EQ(kalsim::bus::insertPciFunction(function), 0);
    device = static_cast<nQX9713K000::tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
    ASSERT_NE(device, nullptr);
    // The start ran through every stage.
    ASSERT_EQ(device->getOverallStatus().getCode(), 0);
    ASSERT_EQ(device->getInstrumentFpgaStatus().getCode(), 0);
  }
  void TearDown() override {
    if (device != nullptr) kalsim::bus::removePciFunction(function);
    board->pci().detach();
    board.reset();
    shell.unload();
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapBeforeLoad);
    VirtualTimeTest::TearDown();
  }

  nQX9713K000::tDeviceRfVyrSession& sessionOf(kalsim::user::File& file) {
    return *static_cast<nQX9713K000::tDeviceRfVyrSession*>(file.context());
  }

  // The response's status; the call itself must succeed.
  template <class Op>
  int32_t send(kalsim::user::File& file, typename Op::Request request, typename Op::Response& response) {
    std::memset(&response, 0xA5, sizeof response);
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    EXPECT_EQ(call, 0);
    return response.status;
  }
  template <class Op>
  int32_t send(kalsim::user::File& file, typename Op::Request request) {
    typename Op::Response response;
    return send<Op>(file, request, response);
  }

  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  nQX9713K000::tDeviceRfVyr* device = nullptr;
  uint64_t heapBeforeLoad = 0;
};

} // namespace qxtest
