// The basecard maps on the simulated board, through the driver's mapped register window: plain
// registers are BAR storage, and where a write side and a read side share an offset the board keeps
// them apart.
#include <gtest/gtest.h>

#include <optional>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "register_access/accessors/io_accessor_mapped.h"
#include "register_access/read_request/io_accessor_read_request.h"
#include "regmaps/BbCtrlCpldRegMap.h"
#include "regmaps/CoreBasebandEndpoint.h"
#include "regmaps/CoreBasebandRegMap.h"
#include "regmaps/EndpointRequiredRegs.h"
#include "regmaps/ExtendedPrivateRegMap.h"
#include "regmaps/Max2871RegMap.h"
#include "regmaps/ModuleRegMap.h"
#include "regmaps/PrivateRegMap.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "support/board_fixture.h"

namespace {

using nQXAPALS100::tStatus;

class BasecardOnBoard : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Held by value: the driver's deleting destructors free through the driver's own heap.
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
  }
  void TearDown() override {
    window.reset();
    BoardTest::TearDown();
  }
  board::BasecardRegisters& shared() { return board->basecardRegisters(); }
  uint64_t writeSide(uint32_t address) {
    uint64_t value = 0xBAD;
    EXPECT_TRUE(shared().writeSide(address, value)) << std::hex << address;
    return value;
  }

  std::optional<qxvyr::IoAccessorMappedPci> window;
};

TEST_F(BasecardOnBoard, SharedOffsetsAreWhereTheMapsPutThem) {
  std::set<uint32_t> addresses;
  for (const auto& cell : board::BasecardRegisters::sharedOffsets()) addresses.insert(cell.busAddress);
  // Flash data registers, the control CPLD's aux interface, user flash, clocking and power control,
  // the IQ cards' aux interfaces, power words, common-mode control and read-back, band-gap DAC and
  // the calibration card's MAX2871 register 6, the private map's JTAG data and the temperature
  // monitor's transaction control and status.
  EXPECT_EQ(addresses, (std::set<uint32_t>{0x48,    0x58,    0x10810, 0x10814, 0x10820, 0x10824, 0x1082C, 0x10858,
                                           0x10860, 0x10864, 0x10868, 0x1086C, 0x10870, 0x10878,
                                           0x1C010, 0x1C014, 0x1C0A4, 0x1C0A8, 0x1C100, 0x1C118, 0x1C380,  // input
                                           0x1E010, 0x1E014,                                               // external
                                           0x20010, 0x20014, 0x200A4, 0x200A8, 0x200AC, 0x20100, 0x20118,  // output
                                           0x20380,
                                           0x22010, 0x22014, 0x220A0, 0x22118,                             // calibration
                                           0x24080, 0x25094}));
  uint64_t value = 0;
  EXPECT_FALSE(shared().setReadSide(0x1080C, 1));  // the aux scratch register is plain storage
  EXPECT_FALSE(shared().readSide(0x10000, value));
}

TEST_F(BasecardOnBoard, ControlCpldWritesReachTheWriteSideAndRefreshesTheReadSide) {
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap cpld(&*window, 0x10800, 0, 0xFFFFFFFF);
  tStatus status;
  cpld.powerControl.mainPowerControl1.setBits1to0(3, status).setBit3(true, status);
  cpld.powerControl.mainPowerControl1.flush(status, false);
  cpld.clockingControl.lockDetectorControl.writeBit0(true, status, false);
  cpld.auxInterface.slaveScratch.writeValue(0x5, status, false);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(writeSide(0x10864), 0xBu);
  EXPECT_EQ(writeSide(0x10858), 0x1u);
  EXPECT_EQ(shared().writeCount(0x10864), 1u);

  ASSERT_TRUE(shared().setReadSide(0x10864, 0x0C000005));  // what the rails report
  ASSERT_TRUE(shared().setReadSide(0x10858, 0x0100ABCD));
  ASSERT_TRUE(shared().setReadSide(0x10870, 0x1001F));
  cpld.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(cpld.powerControl.mainPowerStatus1.shadow, 0x0C000005u);
  EXPECT_EQ(cpld.powerControl.mainPowerControl1.shadow, 0x3u);  // the write side keeps what was written
  EXPECT_EQ(cpld.clockingControl.lockDetectorStatus.getBits15to0(), 0xABCDu);
  EXPECT_TRUE(cpld.powerControl.startupPowerStatus.getBit16());
  EXPECT_EQ(cpld.auxInterface.slaveScratch.shadow, 0x5u);  // plain storage reads back

  // A second map object on the same registers sees the hardware, not the first one's shadows.
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap other(&*window, 0x10800, 0, 0xFFFFFFFF);
  EXPECT_EQ(other.powerControl.mainPowerStatus1.shadow, 0u);
  EXPECT_EQ(other.powerControl.mainPowerStatus1.readRegister(status), 0x0C000005u);

  // markDirtyRegMap and a flush rewrite each write side once.
  cpld.markDirtyRegMap();
  cpld.flushRegMap(false, status);
  EXPECT_EQ(shared().writeCount(0x10864), 2u);
  EXPECT_EQ(shared().writeCount(0x10858), 2u);
}

TEST_F(BasecardOnBoard, PrivateJtagSynthesizerAndFlashHalves) {
  nPrivateRegMap::tPrivateRegMap priv(&*window, 0x24000, 0, 0xFFFFFFFF);
  tStatus status;
  priv.jtagDataOutReg.writeBits15to0(0x1234, status, false);
  shared().setReadSide(0x24080, 0x1BEEF);
  EXPECT_EQ(priv.jtagDataInReg.readBits15to0(status), 0xBEEFu);
  EXPECT_TRUE(priv.jtagDataInReg.getBit16());
  EXPECT_EQ(writeSide(0x24080), 0x1234u);

  // The calibration card answers reads through the transmit daughter-card endpoint's read requests.
  qxvyr::IoAccessorMappedPci whole(barSize, physical, bar, false);
  nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap> transmit(
      &whole, &*window, 0x23FC0);
  nMax2871RegMap::tMax2871RegMap synth(&transmit, 0x22100, 0, 0xFFFFFFFF);
  synth.register6DummyWrite.writeBits31to3(1, status, true);
  shared().setReadSide(0x22118, 0x00AB0000);
  EXPECT_EQ(synth.register6.readBits22to16(status), 0x2Bu);
  EXPECT_EQ(writeSide(0x22118), 0x8u);

  // The flash controller's data registers: their 32-bit halves are kept apart.
  nExtendedPrivateRegMap::tExtendedPrivateRegMap base(&*window, 0, 0, 0xFFFFFFFF);
  shared().setReadSide(0x48, 0x1122334455667788);
  EXPECT_EQ(window->read32(0x48, status), 0x55667788u);
  EXPECT_EQ(window->read32(0x4C, status), 0x11223344u);
  window->write32(0x4C, 0xCAFE, status);
  EXPECT_EQ(writeSide(0x48), 0xCAFE00000000u);
  EXPECT_EQ(status.getCode(), 0);

  // Plain registers are BAR storage.
  nCoreBasebandRegMap::tCoreBasebandRegMap core(&*window, 0x10000, 0, 0xFFFFFFFF);
  core.scratch.writeValue(0x1234567, status, false);
  EXPECT_EQ(barWord(0x20000 + 0xC), 0x1234567u);
  EXPECT_EQ(base.baseRegisters.register0C.readValue(status), barWord(0x10000 + 0xC));
}

// The identity registers the board sets: signature, version and oldest compatible version of the
// FPGA's base block, of each endpoint at its base + 0x3FF0 and of the control CPLD. They come from
// board::BoardConfig and are read-only.
struct IdentityCase {
  const char* block;
  uint32_t busAddress;  // of the signature
  uint32_t signature;
  uint32_t version;
  uint32_t oldest;
};

class IdentityOnBoard : public BasecardOnBoard {
protected:
  // Reads the three words through the maps' register window and checks what the board reports.
  void expectIdentity(const IdentityCase& c) {
    SCOPED_TRACE(c.block);
    tStatus status;
    EXPECT_EQ(window->read32(c.busAddress, status), c.signature);
    EXPECT_EQ(window->read32(c.busAddress + 4, status), c.version);
    EXPECT_EQ(window->read32(c.busAddress + 8, status), c.oldest);
    EXPECT_EQ(status.getCode(), 0);
    const board::IdentityRegisters& identities = board->identityRegisters();
    EXPECT_EQ(identities.describe(c.busAddress), std::string("signature of the ") + c.block);
    EXPECT_EQ(identities.describe(c.busAddress + 4), std::string("version of the ") + c.block);
    EXPECT_EQ(identities.describe(c.busAddress + 8), std::string("oldest compatible version of the ") + c.block);
    EXPECT_EQ(identities.describe(c.busAddress + 12), "");
  }
};

TEST_F(IdentityOnBoard, EveryIdentityBlockReportsTheBoardsDefaults) {
  const IdentityCase cases[] = {
      {"FPGA base block", 0x00000, 0x97130000, 0x20081713, 0x14070816},
      {"private endpoint", 0x27FF0, 0x97130001, 0x20081713, 0x14070816},
      {"core-baseband endpoint", 0x13FF0, 0x97130002, 0x20081713, 0x14070816},
      {"receive-baseband endpoint", 0x1BFF0, 0x97130003, 0x20081713, 0x14070816},
      {"transmit-baseband endpoint", 0x17FF0, 0x97130004, 0x20081713, 0x14070816},
      {"receive daughter-card endpoint", 0x1FFF0, 0x97130005, 0x20081713, 0x14070816},
      {"transmit daughter-card endpoint", 0x23FF0, 0x97130006, 0x20081713, 0x14070816},
      {"control CPLD", 0x10800, 0x97130C01, 0x16060116, 0x14062713},
  };
  for (const IdentityCase& c : cases) expectIdentity(c);
}

TEST_F(IdentityOnBoard, MapsRefreshTheIdentityAndWritesLeaveItAlone) {
  tStatus status;
  nEndpointRequiredRegs::tEndpointRequiredRegs endpoint(&*window, 0x17FF0, 0, 0xFFFFFFFF);
  endpoint.refreshRegMap(status);
  EXPECT_EQ(endpoint.register00.getBits31to16(), 0x9713u);
  EXPECT_EQ(endpoint.register00.getBits15to0(), 0x0004u);
  EXPECT_EQ(endpoint.version.shadow, 0x20081713u);
  EXPECT_EQ(endpoint.oldestCompatibleVersion.shadow, 0x14070816u);

  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap cpld(&*window, 0x10800, 0, 0xFFFFFFFF);
  cpld.refreshRegMap(status);
  EXPECT_EQ(cpld.auxInterface.slaveSignature.shadow, 0x97130C01u);
  EXPECT_EQ(cpld.auxInterface.slaveRevision.shadow, 0x16060116u);
  EXPECT_EQ(cpld.auxInterface.slaveOldestCompatRev.shadow, 0x14062713u);
  EXPECT_EQ(status.getCode(), 0);

  // Narrow reads see the bytes of the words; writes are dropped; the scratch register is storage.
  EXPECT_EQ(window->read16(0x17FF2, status), 0x9713u);
  EXPECT_EQ(window->read8(0x17FF4, status), 0x13u);
  EXPECT_EQ(window->read8(0x17FFB, status), 0x14u);
  window->write32(0x17FF4, 0, status);
  window->write16(0x17FF0, 0xFFFF, status);
  window->write8(0x17FF8, 0xFF, status);
  endpoint.register0C.writeValue(0x55AA, status, false);
  EXPECT_EQ(window->read32(0x17FF0, status), 0x97130004u);
  EXPECT_EQ(window->read32(0x17FF4, status), 0x20081713u);
  EXPECT_EQ(window->read32(0x17FF8, status), 0x14070816u);
  EXPECT_EQ(endpoint.register0C.readValue(status), 0x55AAu);
  EXPECT_EQ(status.getCode(), 0);
}

// The module tree reads every endpoint's identity where the board reports it. The tree and an
// endpoint built on its own read requests are independent: neither sees what the other wrote until
// it reads the register back.
TEST_F(IdentityOnBoard, TheModuleTreeAndAnEndpointOnItsReadRequestsAreIndependent) {
  nModuleRegMap::tModuleRegMap module(&*window, 0x10000, 0, 0xFFFFFFFF);
  tStatus status;
  module.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  const std::pair<const char*, uint32_t> identities[] = {
      {"core baseband", module.coreBaseband.endpointRequired.register00.shadow},
      {"receive baseband", module.rxBaseband.endpointRequired.register00.shadow},
      {"transmit baseband", module.txBaseband.endpointRequired.register00.shadow},
      {"receive daughter card", module.rxDc.endpointRequired.register00.shadow},
      {"transmit daughter card", module.txDc.endpointRequired.register00.shadow},
      {"private", module.privateEndpoint.endpointRequired.register00.shadow},
      {"control CPLD", module.coreBaseband.controlCpld.auxInterface.slaveSignature.shadow}};
  const uint32_t expected[] = {0x97130002, 0x97130003, 0x97130004, 0x97130005, 0x97130006, 0x97130001, 0x97130C01};
  for (size_t i = 0; i < std::size(identities); ++i) EXPECT_EQ(identities[i].second, expected[i]) << identities[i].first;

  qxvyr::IoAccessorMappedPci whole(barSize, physical, bar, false);
  nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap> requests(
      &whole, &*window, 0x13FC0);
  nCoreBasebandEndpoint::tCoreBasebandEndpoint endpoint(&requests, 0x10000, 0, 0xFFFFFFFF);
  module.coreBaseband.endpointRequired.register0C.setValue(0x1234, status);
  module.flushRegMap(false, status);
  EXPECT_EQ(endpoint.endpointRequired.register0C.shadow, 0u);
  endpoint.endpointRequired.refreshRegMap(status);
  EXPECT_EQ(endpoint.endpointRequired.register00.shadow, 0x97130002u);
  EXPECT_EQ(endpoint.endpointRequired.register0C.shadow, 0x1234u);

  endpoint.endpointRequired.register0C.writeValue(0x4321, status, false);
  EXPECT_EQ(module.coreBaseband.endpointRequired.register0C.shadow, 0x1234u);
  module.refreshRegMap(status);
  EXPECT_EQ(module.coreBaseband.endpointRequired.register0C.shadow, 0x4321u);
  EXPECT_EQ(status.getCode(), 0);
}

// The values are the configuration's, not constants of the model.
class ConfiguredIdentity : public IdentityOnBoard {
protected:
  board::BoardConfig boardConfig() override {
    board::BoardConfig config;
    config.fpgaBaseIdentity = {0x11110000, 0x21010100, 0x20010100};
    config.endpointIdentities[static_cast<size_t>(board::fpga::Endpoint::RxDaughterCard)] = {0x22220005, 0x22020200,
                                                                                            0x21020200};
    config.controlCpldIdentity = {0x33330C01, 0x17070100, 0x15050100};
    return config;
  }
};

TEST_F(ConfiguredIdentity, TheBoardReportsItsConfiguration) {
  const IdentityCase cases[] = {
      {"FPGA base block", 0x00000, 0x11110000, 0x21010100, 0x20010100},
      {"receive daughter-card endpoint", 0x1FFF0, 0x22220005, 0x22020200, 0x21020200},
      {"control CPLD", 0x10800, 0x33330C01, 0x17070100, 0x15050100},
      {"transmit daughter-card endpoint", 0x23FF0, 0x97130006, 0x20081713, 0x14070816},
  };
  for (const IdentityCase& c : cases) expectIdentity(c);
}

} // namespace
