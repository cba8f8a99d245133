// A simulated board attached to the platform, and a PCI device built over it as the add-device
// callback builds one, with BAR 0 mapped for the test.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "board/board.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "platform/memory/memory.h"
#include "platform/pci/pci_device.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace bridgetest {

using namespace nQX9713K000::nQXAPAL000;

class BoardTest : public qxtest::PlatformTest {
protected:
  void TearDown() override {
    if (bar0 != nullptr) device->unmapBAR(const_cast<uint8_t*>(bar0), 0);
    bar0 = nullptr;
    device.reset();
    board.reset();
    qxtest::PlatformTest::TearDown();
  }

  // Attaches a board and builds the device over it; maps BAR 0.
  void build(const board::BoardConfig& config = board::BoardConfig{}, bool requestMsi = true) {
    board = std::make_unique<board::Board>(config);
    board->pci().attach();
    const nQXKAL200_tPCIFunction description = kalsim::pci::describe(board->pci().handle());
    uint32_t number = description.interruptLine;
    bool msi = false;
    if (requestMsi) msi = nQXKAL230_pciRequestMSI(description.pciDevice, 1, "qx9713k", &number) == 0;
    tPCIFunctionRecord record = buildPCIFunctionRecord(description, "qx9713k");
    if (msi) setMSIInterrupt(record, number);
    // The driver's own allocation: its classes are freed by its own delete.
    device.reset(new (constructed, true) tPCIDevice(record, constructed));
    ASSERT_TRUE(constructed.isClean());
    tStatus status;
    bar0 = static_cast<volatile uint8_t*>(device->mapBAR(0, status, 0));
    ASSERT_TRUE(status.isClean());
    bar0Size = device->getRecord().memoryBars[0].size;
    bar0Physical = device->getRecord().memoryBars[0].address;
  }

  board::Bridge& bridge() { return board->bridge(); }
  board::DmaEngine& engine() { return board->dmaEngine(); }
  uint8_t* barMemory() { return board->pci().bar0(); }

  std::unique_ptr<board::Board> board;
  std::unique_ptr<tPCIDevice> device;
  tStatus constructed;
  volatile uint8_t* bar0 = nullptr;
  uint64_t bar0Size = 0;
  uint64_t bar0Physical = 0;
};

} // namespace bridgetest
