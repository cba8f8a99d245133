// The driver loaded through the module-shell stand-in and a simulated board offered to it through
// the bus services; requests go through user files of the device's interfaces. Tear-down removes
// the device and unloads the driver, then checks that no kernel heap block or mapping is left.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "request_interface/interfaces.h"
#include "support/platform_fixture.h"

namespace qxtest {

class DeviceOnBusTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    heapBeforeLoad = kalsim::heap::outstandingBlocks();
    ASSERT_EQ(shell.load(), 0);
  }
  void TearDown() override {
    remove();
    shell.unload();
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapBeforeLoad);
    EXPECT_EQ(kalsim::pci::liveKernelMappings(), 0u);
    VirtualTimeTest::TearDown();
  }

  // Offers a board to the driver; the add-device callback's kernel code.
  int32_t add(const board::BoardConfig& config = board::BoardConfig{}) {
    board = std::make_unique<board::Board>(config);
    function = board->pci().attach();
    const int32_t result = kalsim::bus::insertPciFunction(function);
    device = static_cast<nQX9713K000::tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
    return result;
  }
  void remove() {
    if (!board) return;
    if (device != nullptr) kalsim::bus::removePciFunction(function);
    device = nullptr;
    board->pci().detach();
    board.reset();
  }

  // A request through a user file; the response's status field (the call status must be 0).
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
  // The buffer set on an FPGA FIFO through the file's session under the owner tag, in the channel
  // mode (1: the whole buffer at once, 2: counted); the response's status.
  int32_t deployFifo(kalsim::user::File& file, uint64_t owner, uint32_t fifo, std::vector<uint8_t>& buffer,
                     uint32_t mode) {
    nQX9713K000::nRequests::qxvyr_deployFifoSettings::Request settings{};
    settings.ownerTag = owner;
    settings.fifo = fifo;
    settings.buffer = reinterpret_cast<uint64_t>(buffer.data());
    settings.bufferSize = buffer.size();
    std::memcpy(settings.channelSettings + 12, &mode, sizeof mode);
    return send<nQX9713K000::nRequests::qxvyr_deployFifoSettings>(file, settings);
  }

  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  nQX9713K000::tDeviceRfVyr* device = nullptr;
  uint64_t heapBeforeLoad = 0;
};

} // namespace qxtest
