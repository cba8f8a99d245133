// What an FPGA session claims on the device's FPGA object, made through requests on a device on
// the bus, and the check that nothing of any session is left there once every session has closed.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fpga_interface/session/atomic_vyr.h"
#include "request_interface/interfaces.h"
#include "support/device_on_bus.h"
#include "support/personality_request.h"

namespace qxtest {

namespace claimops = nQX9713K000::nRequests;

class FpgaClaimsTest : public DeviceOnBusTest {
protected:
  static constexpr const char* kFpgaInterface = "qx9713k_atomicvyrddkwqt";
  // Another personality than the board's default: its bitfile makes the FPGA report its signature.
  static constexpr std::array<uint32_t, 4> kOtherSignature = {0x0DD50001, 0x0DD50002, 0x0DD50003, 0x0DD50004};

  // Configures the personality; the response's status (downloaded in the response).
  int32_t configure(kalsim::user::File& file, const PersonalityDescription& personality) {
    const PersonalityRequest bits(personality);
    EXPECT_FALSE(bits.bitfile.empty()) << bits.why;
    claimops::qxvyr_configurePersonalityWqt::Response configured;
    return send<claimops::qxvyr_configurePersonalityWqt>(file, bits.request(), configured);
  }
  // Sends the bitfile as an explicit download; the response's status.
  int32_t download(kalsim::user::File& file, const PersonalityRequest& bits) {
    return send<claimops::qxvyr_downloadToFpga>(
        file, {reinterpret_cast<uint64_t>(bits.bitfile.data()), static_cast<uint32_t>(bits.bitfile.size()), 0});
  }
  // The signature register's four words as one client's read of them gives them (the register of the
  // board's personality).
  std::array<uint32_t, 4> signatureNow(kalsim::user::File& file) {
    std::array<uint32_t, 4> words{};
    EXPECT_EQ(send<claimops::qxvyr_readBlock>(file, {0x2010, reinterpret_cast<uint64_t>(words.data()), 16, 4, 0, 0}),
              0);
    return words;
  }
  int32_t configureOther(kalsim::user::File& file) {
    PersonalityDescription other;
    other.signature = other.bitfileSignature = kOtherSignature;
    return configure(file, other);
  }

  // The board's default personality opened, a buffer set on its host-to-target FIFO 2 (the entry
  // reserved, the pages locked) and an IRQ wait node reserved: the first status that is not 0.
  int32_t claim(kalsim::user::File& file) {
    if (const int32_t configured = configure(file, PersonalityDescription{})) return configured;
    // Counted: the whole buffer is not handed over at once.
    if (const int32_t deployed = deployFifo(file, 7, 2, fifoBuffer, 2)) return deployed;
    return send<claimops::qxvyr_irqNodeReserve>(file, {0});
  }

  // The claims of claim() as the FPGA object counts them.
  void expectClaimed() {
    ASSERT_NE(device->getFpga(), nullptr);
    wqtvyr::AtomicVyrResources& resources = *device->getFpga();
    EXPECT_EQ(*resources.getOpenCount(), 1u);
    EXPECT_NE(resources.getFpga().getFifoManager().getEntry(2)->session, nullptr);
    EXPECT_EQ(resources.getIrqHandler().freeNodeCount(), 1u);
  }

  // No personality open, no FIFO entry reserved, no IRQ wait node kept.
  void expectNothingClaimed() {
    ASSERT_NE(device->getFpga(), nullptr);
    wqtvyr::AtomicVyrResources& resources = *device->getFpga();
    EXPECT_EQ(*resources.getOpenCount(), 0u);
    const qxvyr::FpgaFifoManager& fifos = resources.getFpga().getFifoManager();
    for (uint32_t entry = 0; entry < fifos.getEntryCount(); ++entry) {
      EXPECT_EQ(fifos.getEntry(entry)->session, nullptr) << "FIFO " << entry;
      EXPECT_EQ(fifos.getEntry(entry)->client, 0u) << "FIFO " << entry;
    }
    EXPECT_EQ(resources.getIrqHandler().freeNodeCount(), 0u);
    EXPECT_EQ(resources.getIrqHandler().waitingNodeCount(), 0u);
  }

  std::vector<uint8_t> fifoBuffer = std::vector<uint8_t>(4096, 0x5A);
};

} // namespace qxtest
