// The board with the driver's peer-to-peer members built over it (support/fpga_path.h) on virtual
// time, and the stand-in personality: descriptions of the board's peer-to-peer FIFOs.
#pragma once

#include <cstring>
#include <vector>

#include "board/fpga/peer_fifos.h"
#include "fpga_interface/personality/personality_records.h"
#include "kalsim/stream.h"
#include "support/fpga_interface_fixture.h"

namespace p2ptest {

using nQXAPALS100::tStatus;
using Report = kalsim::stream::Report;

// The board's default peer-to-peer FIFOs.
inline constexpr uint32_t kSourceFifo = 8, kSinkFifo = 8, kSecondSinkFifo = 9;
inline constexpr uint32_t kSourceBase = 0x4000, kSinkBase = 0x4040, kSecondSinkBase = 0x4080;
inline constexpr uint32_t kSinkWindow = 0x80000, kSecondSinkWindow = 0x90000, kSinkWindowSize = 0x10000;
inline constexpr uint32_t kCapacity = 4096;

// A peer-to-peer description as a personality brings it.
inline qxvyr::FifoInfo describe(uint8_t kind, uint32_t number, uint32_t registerOffset, uint32_t capacity = kCapacity,
                                uint32_t windowOffset = 0xFFFFFFFFu, uint32_t windowSize = 0) {
  qxvyr::FifoInfo info;
  info.descriptor().resourceKind = qxvyr::ResourceDescriptor::kResourceFifo;
  info.descriptor().fifoKind = kind;
  info.descriptor().fifoNumber = number;
  info.setRegisterOffset(registerOffset);
  info.descriptor().capacity = capacity;
  info.setSinkWindowOffset(windowOffset);
  info.setSinkWindowSize(windowSize);
  return info;
}

inline qxvyr::FifoInfo describe(const board::fpga::PeerFifoConfig& fifo) {
  const bool source = fifo.kind == board::fpga::PeerKind::Source;
  return describe(source ? qxvyr::ResourceDescriptor::kPeerSource : qxvyr::ResourceDescriptor::kPeerSink, fifo.number,
                  fifo.registerBase, fifo.capacity, source ? 0xFFFFFFFFu : fifo.windowOffset, fifo.windowSize);
}

// A board whose peer-to-peer FIFOs never report themselves disabled.
inline board::BoardConfig neverDisabledBoard() {
  board::BoardConfig config;
  config.peerToPeer.neverReportsDisabled = true;
  return config;
}

class P2PTest : public qxtest::FpgaInterfaceTest {
protected:
  void SetUp() override {
    FpgaInterfaceTest::SetUp();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    // The disable polls read the clock once a round: 10,000 rounds to a second.
    kalsim::clock::setReadStepNs(100'000);
  }

  void start(const board::BoardConfig& config = board::BoardConfig{}) {
    build(config);
    tStatus status;
    ASSERT_TRUE(buildDma(status) && buildP2P(status)) << status.getCode();
  }

  // The descriptions given, or the board's own FIFOs.
  static std::vector<qxvyr::FifoInfo> list(const std::vector<qxvyr::FifoInfo>& fifos) { return fifos; }
  std::vector<qxvyr::FifoInfo> boardList() {
    std::vector<qxvyr::FifoInfo> fifos;
    for (const board::fpga::PeerFifoConfig& fifo : board->config().peerToPeer.fifos) fifos.push_back(describe(fifo));
    return fifos;
  }
  // As the FPGA object creates the endpoints of a personality.
  void createEndpoints(const std::vector<qxvyr::FifoInfo>& fifos, tStatus& status) {
    qxvyr::FifoInfoList descriptions;
    tStatus copied;
    for (const qxvyr::FifoInfo& fifo : fifos) descriptions.push_back(fifo, copied);
    ASSERT_TRUE(copied.isClean());
    endpoints->createEndpoints(descriptions, status);
    endpoints->registerEndpoints(status);
  }
  void createBoardEndpoints() {
    tStatus status;
    createEndpoints(boardList(), status);
    ASSERT_TRUE(status.isClean()) << status.getCode();
  }

  qxvyr::P2PSourceEndpointVexl& source() { return *endpoints->getSource(kSourceFifo); }
  qxvyr::P2PSinkEndpointVexl& sink() { return *endpoints->getSink(kSinkFifo); }
  qxvyr::P2PSinkEndpointVexl& secondSink() { return *endpoints->getSink(kSecondSinkFifo); }

  board::fpga::PeerFifos& fifos() { return board->peerFifos(); }
  std::vector<board::fpga::PeerFifos::Access> accesses(uint32_t base) { return fifos().fifo(base).accesses; }
  uint32_t barWord(uint64_t offset) {
    uint32_t value;
    std::memcpy(&value, board->pci().bar0() + offset, 4);
    return value;
  }
  // The bridge's link control register 0xA4, which carries the peer-to-peer setting.
  uint32_t bridgeControl() { return board->reload().bridgeRegister(0xA4); }
  uint64_t barPhysical() const { return device->getRecord().memoryBars[0].address; }
  uint64_t fpgaBus() const { return barPhysical() + board::fpga::kUpperWindow; }
};

} // namespace p2ptest
