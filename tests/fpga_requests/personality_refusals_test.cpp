// Requests of the FPGA session refused before they change anything: a bitfile whose size the board
// refuses leaves the holder's personality and FIFOs running, and a personality whose register blocks
// do not lie wholly in the FPGA window, or whose IRQ block is not the one the running personality's
// holder uses, is refused with nothing installed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "device_core/fpga_claims.h"
#include "fpga_interface/irq/irq_handler.h"
#include "kalsim/user.h"

namespace {

namespace refusalops = nQX9713K000::nRequests;

constexpr int32_t kRefusedInvalid = -52005;
constexpr uint32_t kRefusalUseRunningFpga = 0x2000000;
constexpr uint32_t kRefusalBoardIrqBlock = 0x2000;
constexpr uint32_t kRefusalNoLimit = 0xFFFFFFFF;

class PersonalityRefusalsTest : public qxtest::FpgaClaimsTest {
protected:
  int32_t downloadBytes(kalsim::user::File& file, const std::vector<uint8_t>& bytes) {
    return send<refusalops::qxvyr_downloadToFpga>(
        file, {reinterpret_cast<uint64_t>(bytes.data()), static_cast<uint32_t>(bytes.size()), 0});
  }
  // The pattern source (FIFO 0) hands the holder data: the started FIFO's stream ends the wait, which
  // has no limit (a limit would pass in virtual time while the board's engine runs), and a FIFO not
  // started answers at once.
  int32_t acquire(kalsim::user::File& file) {
    refusalops::qxvyr_acquireFifoBytes::Response acquired;
    const int32_t status = send<refusalops::qxvyr_acquireFifoBytes>(file, {1, 0, 64, kRefusalNoLimit, 0}, acquired);
    if (status != 0 || acquired.timedOut != 0) return status != 0 ? status : 1;
    return send<refusalops::qxvyr_releaseFifoBytes>(file, {1, 0, 64, 0});
  }
  // The board raises IRQ 0; the file's wait sees it. The bit stays pending and the wait's arm
  // raises the interrupt: the wait has no limit (a limit would pass in virtual time while the board
  // thread delivers).
  int32_t irqSeen(kalsim::user::File& file) {
    board->personality().raiseIrqs(0x1);
    refusalops::qxvyr_waitOnIrqs::Response fired;
    const int32_t status = send<refusalops::qxvyr_waitOnIrqs>(file, {0x1, kRefusalNoLimit, 0}, fired);
    if (status != 0) return status;
    return fired.timedOut != 0 || (fired.asserted & 1) == 0 ? 1 : 0;
  }
  uint32_t irqBase() { return device->getFpga()->getIrqHandler().getBase(); }
};

// The holder's FIFO runs on: no abort pulse reaches the personality and its next acquire answers.
TEST_F(PersonalityRefusalsTest, ABitfileRefusedForItsSizeTouchesNothing) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File holder;
  ASSERT_EQ(holder.open(kFpgaInterface), 0);
  ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
  ASSERT_EQ(deployFifo(holder, 1, 0, fifoBuffer, 2), 0);
  ASSERT_EQ(send<refusalops::qxvyr_startFifo>(holder, {1, 0, 0}), 0);
  ASSERT_EQ(acquire(holder), 0);
  ASSERT_EQ(acquire(holder), 0);
  const struct {
    const char* name;
    uint64_t bytes;
  } cases[] = {{"3 bytes", 3}, {"64 MiB", 64ull << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t pulses = board->personalityControl().abortPulses();
    const uint64_t loads = board->cpld().loadsStarted();
    const std::vector<uint8_t> bitfile(c.bytes, 0xFF);
    EXPECT_EQ(downloadBytes(holder, bitfile), kRefusedInvalid);
    EXPECT_EQ(board->personalityControl().abortPulses(), pulses);
    EXPECT_EQ(board->cpld().loadsStarted(), loads);
    EXPECT_EQ(acquire(holder), 0);
    EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
  }
}

// A configure that would load a bitfile of a refused size leaves the image and the registers.
TEST_F(PersonalityRefusalsTest, AConfigureWithABitfileOfARefusedSizeLoadsNothing) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File file;
  ASSERT_EQ(file.open(kFpgaInterface), 0);
  qxtest::PersonalityDescription personality;
  personality.flags = 0x20000000; // always download
  qxtest::PersonalityRequest bits(personality);
  bits.bitfile.resize(3);
  const uint64_t loads = board->cpld().loadsStarted();
  const uint32_t before = irqBase();
  refusalops::qxvyr_configurePersonalityWqt::Response configured;
  EXPECT_EQ(send<refusalops::qxvyr_configurePersonalityWqt>(file, bits.request(), configured), kRefusedInvalid);
  EXPECT_EQ(board->cpld().loadsStarted(), loads);
  EXPECT_EQ(irqBase(), before);
  EXPECT_EQ(*device->getFpga()->getOpenCount(), 0u);
}

struct PersonalityBlockCase {
  const char* name;
  uint32_t qxtest::PersonalityDescription::*field;
  uint32_t offset;
  bool fits;
};

// The FPGA window is 0x40000 bytes: each block is taken whole, its end counted in 64 bits.
const PersonalityBlockCase kPersonalityBlockCases[] = {
    {"an IRQ block ending at the window's end", &qxtest::PersonalityDescription::irq, 0x3FFF0, true},
    {"an IRQ block past the window's end", &qxtest::PersonalityDescription::irq, 0x3FFF4, false},
    {"an IRQ block at the window's last word", &qxtest::PersonalityDescription::irq, 0x3FFFC, false},
    {"an IRQ block that wraps", &qxtest::PersonalityDescription::irq, 0xFFFFFFF8, false},
    {"an IRQ block that wraps past 0", &qxtest::PersonalityDescription::irq, 0xFFFFFFF4, false},
    {"an IRQ block off its word", &qxtest::PersonalityDescription::irq, 0x2002, false},
    {"a reset register past the end", &qxtest::PersonalityDescription::reset, 0x40000, false},
    {"a reset register that wraps", &qxtest::PersonalityDescription::reset, 0xFFFFFFFC, false},
    {"a control register past the end", &qxtest::PersonalityDescription::control, 0x3FFFE, false},
    {"a signature register past the end", &qxtest::PersonalityDescription::signatureRegister, 0x40000, false},
    {"a host-memory block past the end", &qxtest::PersonalityDescription::hmb, 0x3FFF0, false},
    {"a host-memory block that wraps", &qxtest::PersonalityDescription::hmb, 0xFFFFFFE0, false},
};

TEST_F(PersonalityRefusalsTest, ABlockOutsideTheWindowIsRefusedAtTheFirstOpen) {
  ASSERT_EQ(add(), 0);
  for (const PersonalityBlockCase& block : kPersonalityBlockCases) {
    SCOPED_TRACE(block.name);
    if (block.fits) continue;
    kalsim::user::File file;
    ASSERT_EQ(file.open(kFpgaInterface), 0);
    qxtest::PersonalityDescription personality;
    personality.*block.field = block.offset;
    const uint32_t before = irqBase();
    const uint64_t loads = board->cpld().loadsStarted();
    EXPECT_EQ(configure(file, personality), kRefusedInvalid);
    EXPECT_EQ(irqBase(), before);
    EXPECT_EQ(board->cpld().loadsStarted(), loads);
    EXPECT_EQ(*device->getFpga()->getOpenCount(), 0u);
  }
  // A good personality opens after them and its interrupts arrive.
  kalsim::user::File good;
  ASSERT_EQ(good.open(kFpgaInterface), 0);
  ASSERT_EQ(configure(good, qxtest::PersonalityDescription{}), 0);
  ASSERT_EQ(send<refusalops::qxvyr_irqNodeReserve>(good, {0}), 0);
  EXPECT_EQ(irqSeen(good), 0);
}

// A second session opening on the running FPGA: a block outside the window, or an IRQ block other
// than the holder's, is refused and the holder's interrupts stay where they are; the holder's own
// IRQ block is accepted.
TEST_F(PersonalityRefusalsTest, AnOpenOnTheRunningFpgaLeavesTheHoldersInterrupts) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File holder;
  ASSERT_EQ(holder.open(kFpgaInterface), 0);
  ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
  ASSERT_EQ(send<refusalops::qxvyr_irqNodeReserve>(holder, {0}), 0);
  std::vector<PersonalityBlockCase> cases(std::begin(kPersonalityBlockCases), std::end(kPersonalityBlockCases));
  cases.push_back({"another IRQ block in the window", &qxtest::PersonalityDescription::irq, 0x2100, false});
  cases.push_back({"the holder's IRQ block", &qxtest::PersonalityDescription::irq, kRefusalBoardIrqBlock, true});
  for (const PersonalityBlockCase& block : cases) {
    SCOPED_TRACE(block.name);
    kalsim::user::File opener;
    ASSERT_EQ(opener.open(kFpgaInterface), 0);
    qxtest::PersonalityDescription personality;
    personality.flags = kRefusalUseRunningFpga;
    personality.*block.field = block.offset;
    const bool same = block.fits && (block.field != &qxtest::PersonalityDescription::irq || block.offset == kRefusalBoardIrqBlock);
    EXPECT_EQ(configure(opener, personality), same ? 0 : kRefusedInvalid);
    EXPECT_EQ(*device->getFpga()->getOpenCount(), same ? 2u : 1u);
    EXPECT_EQ(irqBase(), kRefusalBoardIrqBlock);
    EXPECT_EQ(irqSeen(holder), 0);
    opener.close();
    EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
  }
}

// A second open on the running FPGA that names another control, reset, signature or host-memory
// register than the holder's is refused, and the holder's registers stay installed.
TEST_F(PersonalityRefusalsTest, AnOpenOnTheRunningFpgaLeavesTheHoldersRegisters) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File holder;
  ASSERT_EQ(holder.open(kFpgaInterface), 0);
  const qxtest::PersonalityDescription held;
  ASSERT_EQ(configure(holder, held), 0);
  ASSERT_EQ(deployFifo(holder, 1, 0, fifoBuffer, 2), 0);
  ASSERT_EQ(send<refusalops::qxvyr_startFifo>(holder, {1, 0, 0}), 0);
  ASSERT_EQ(acquire(holder), 0);
  const struct {
    const char* name;
    uint32_t qxtest::PersonalityDescription::*field;
    uint32_t offset;
  } cases[] = {
      {"another control register", &qxtest::PersonalityDescription::control, 0x2100},
      {"another reset register", &qxtest::PersonalityDescription::reset, 0x2104},
      {"another signature register", &qxtest::PersonalityDescription::signatureRegister, 0x2110},
      {"another host-memory block", &qxtest::PersonalityDescription::hmb, 0x3100},
  };
  wqtvyr::AtomicVyrResources& resources = *device->getFpga();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kalsim::user::File opener;
    ASSERT_EQ(opener.open(kFpgaInterface), 0);
    qxtest::PersonalityDescription personality;
    personality.flags = kRefusalUseRunningFpga;
    personality.*c.field = c.offset;
    EXPECT_EQ(configure(opener, personality), kRefusedInvalid);
    EXPECT_EQ(*resources.getOpenCount(), 1u);
    EXPECT_EQ(resources.getFpga().getControlRegister(), held.control);
    EXPECT_EQ(resources.getFpga().getResetRegister(), held.reset);
    EXPECT_EQ(resources.getSignatureRegister().getOffset(), held.signatureRegister);
    EXPECT_EQ(resources.getFpga().getHmbRegister(), held.hmb);
    EXPECT_EQ(irqBase(), held.irq);
    EXPECT_EQ(acquire(holder), 0);
  }
}

// A download or a configure the policy refuses (another session holds the personality) answers its
// refusal and leaves the holder's wait, inside when they come, to see its interrupt. The wait has
// no limit: the interrupt raised after the refusal ends it, or the writer side's abort.
TEST_F(PersonalityRefusalsTest, ARequestThePolicyRefusesLeavesTheHoldersWait) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File holder;
  ASSERT_EQ(holder.open(kFpgaInterface), 0);
  ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
  ASSERT_EQ(send<refusalops::qxvyr_irqNodeReserve>(holder, {0}), 0);
  kalsim::user::File other;
  ASSERT_EQ(other.open(kFpgaInterface), 0);
  const qxtest::PersonalityRequest good{qxtest::PersonalityDescription{}};
  const struct {
    const char* name;
    std::function<int32_t()> request;
  } cases[] = {
      {"an explicit download", [&] { return download(other, good); }},
      {"a configure of another personality", [&] { return configureOther(other); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board->personality().clearPending();
    int32_t waited = 1;
    refusalops::qxvyr_waitOnIrqs::Response fired{};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      waited = send<refusalops::qxvyr_waitOnIrqs>(holder, {0x1, kRefusalNoLimit, 0}, fired);
      done = true;
    });
    // The holder's wait has armed its bit: it is inside.
    while (board->personality().armed() == 0 && !done) std::this_thread::yield();
    EXPECT_EQ(c.request(), -61141);
    board->personality().raiseIrqs(0x1);
    waiter.join();
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(fired.timedOut, 0);
    EXPECT_EQ(fired.asserted & 1, 1u);
    EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
  }
}

} // namespace
