// The PCI device over the board's function: capability walk, link information, bus properties,
// slot path, DMA mask, interrupts and BAR mapping.
#include <cstring>

#include "kalsim/user.h"
#include "pci_fixture.h"
#include "qxkal/kal.h"

namespace pcitest {
namespace {

// The record passed to the constructor is a local of build(), so the device must hold its own
// copy, and the owner fields refer to that copy. MSI is set since build() requests it by default.
TEST_F(PciTest, constructionCopiesTheRecordAndOwnsIt) {
  build();
  ASSERT_TRUE(constructed.isClean());
  EXPECT_EQ(device->getRecord().vendorId, 0x1F3A);
  EXPECT_EQ(device->getRecord().subsystemId, 0x7713);
  EXPECT_EQ(device->getRecord().owner.device, device.get());
  EXPECT_EQ(device->getOwner(), &device->getRecord().owner);
  EXPECT_EQ(device->getRecord().memoryBarCount, 1);
  EXPECT_EQ(device->getRecord().memoryBars[0].size, 0x100000u);
  EXPECT_EQ(device->getRecord().msi, 1u);
}

TEST_F(PciTest, capabilityWalk) {
  build();
  const struct {
    uint8_t id;
    uint32_t offset;
  } cases[] = {{0x01, 0x40}, {0x05, 0x50}, {0x10, 0x70}};
  for (const auto& c : cases) {
    tStatus status;
    EXPECT_EQ(tPCIDevice::findCapability(c.id, &device->getRecord(), status), c.offset) << int(c.id);
    EXPECT_TRUE(status.isClean());
  }
  // An ID that is not in the list must end in a plain not-found; the write count shows that the
  // probe for PCI Express was not tried for 0x11.
  const uint64_t writes = function->configWrites();
  tStatus status;
  EXPECT_EQ(tPCIDevice::findCapability(0x11, &device->getRecord(), status), 0u);
  EXPECT_EQ(status.getCode(), kStatusResourceNotFound);
  EXPECT_EQ(function->configWrites(), writes); // only the PCI Express fallback writes
}

TEST_F(PciTest, pciExpressOutsideTheListIsFoundByTheProbe) {
  board::PciConfig config;
  // The capability stays at 0x70 but no list entry leads to it, so the walk alone cannot reach it
  // and the probe has to.
  config.pcieInList = false;
  build(config);
  tStatus status;
  tPCIFunctionRecord* handle = device->createConfigSpaceHandle(status);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(tPCIDevice::findCapability(0x10, handle, status), 0x70u);
  EXPECT_TRUE(status.isClean());
  tPCIDevice::destroyConfigSpaceHandle(handle);
  device->readLinkInformation(tEventDescriptor(), status);
  EXPECT_EQ(device->getRecord().linkWidth, 8);
}

// The device is built without asking for MSI, so its record keeps the legacy interrupt. An absent
// list gives the not-found code, unlike a read that fails.
TEST_F(PciTest, capabilityListAbsentEntirely) {
  board::PciConfig config;
  config.capabilityList = false;
  config.pcieCapability = false;
  build(config, false);
  tStatus status;
  EXPECT_EQ(tPCIDevice::findCapability(0x05, &device->getRecord(), status), 0u);
  EXPECT_EQ(status.getCode(), kStatusResourceNotFound);
}

TEST_F(PciTest, failedConfigurationReadIsReported) {
  build();
  kalsim::faults::failNth(kalsim::FaultPoint::ConfigAccess, 1);
  tStatus status;
  EXPECT_EQ(tPCIDevice::findCapability(0x05, &device->getRecord(), status), 0u);
  EXPECT_EQ(status.getCode(), kStatusKernelFailure);
  // An error already held: nothing is read.
  const uint64_t calls = kalsim::faults::calls(kalsim::FaultPoint::ConfigAccess);
  EXPECT_EQ(tPCIDevice::findCapability(0x05, &device->getRecord(), status), 0u);
  EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::ConfigAccess), calls);
}

// Maximum and current values differ in every case but the first, so a mix-up of the two shows: {3,
// 8, 1, 4} is a link capable of speed 3 and width 8 that runs at speed 1 and width 4.
TEST_F(PciTest, linkWidthAndSpeed) {
  const struct {
    uint8_t maxSpeed, maxWidth, speed, width;
  } cases[] = {{3, 8, 3, 8}, {3, 8, 1, 4}, {2, 4, 2, 1}, {4, 16, 3, 8}};
  for (const auto& c : cases) {
    board::PciConfig config;
    config.maxLinkSpeed = c.maxSpeed;
    config.maxLinkWidth = c.maxWidth;
    config.linkSpeed = c.speed;
    config.linkWidth = c.width;
    build(config);
    tStatus status;
    device->readLinkInformation(tEventDescriptor(), status);
    EXPECT_TRUE(status.isClean());
    const tPCIFunctionRecord& record = device->getRecord();
    EXPECT_EQ(record.maxLinkSpeed, c.maxSpeed);
    EXPECT_EQ(record.maxLinkWidth, c.maxWidth);
    EXPECT_EQ(record.currentLinkSpeed, c.speed);
    EXPECT_EQ(record.linkWidth, c.width);
    // The next build() replaces the function before it replaces the device, so the old device has
    // to go first, while its function still exists.
    device.reset();
    function->detach();
  }
}

TEST_F(PciTest, linkStatusThatCannotBeReadIsZeroAndReported) {
  build();
  // The walk takes 5 configuration reads (status, pointer, three headers); the next two are the
  // link capabilities and the link status.
  kalsim::faults::failNth(kalsim::FaultPoint::ConfigAccess, 7);
  tStatus status;
  device->readLinkInformation(tEventDescriptor(), status);
  EXPECT_EQ(status.getCode(), kStatusKernelFailure);
  // Read 6, the link capabilities, succeeded, so the maximum is kept; read 7 failed, so the
  // current width and speed must be zero.
  EXPECT_EQ(device->getRecord().maxLinkWidth, 8);
  EXPECT_EQ(device->getRecord().linkWidth, 0);
  EXPECT_EQ(device->getRecord().currentLinkSpeed, 0);
}

// Walks the null-terminated list by name. A missing name records a failure and returns 0, so the
// test goes on but cannot pass by expecting 0. A signed property needs a cast.
uint32_t propertyValue(tPropertyEntry** list, const char* name) {
  for (; *list != nullptr; ++list) {
    if (std::strcmp((*list)->name, name) == 0) return (*list)->value.unsigned32;
  }
  ADD_FAILURE() << name << " missing";
  return 0;
}

TEST_F(PciTest, busPropertiesOfAPciExpressFunction) {
  build();
  tStatus status;
  device->readLinkInformation(tEventDescriptor(), status);
  device->buildBusProperties();
  EXPECT_EQ(device->getBusPropertyCount(), 16u);
  tPropertyEntry** list = device->getBusProperties();
  EXPECT_EQ(list[16], nullptr);
  EXPECT_EQ(propertyValue(list, "busType"), 0x20706369u);
  EXPECT_EQ(propertyValue(list, "busSubType"), 0x70636965u);
  EXPECT_EQ(propertyValue(list, "pciBusNumber"), 3u);
  EXPECT_EQ(propertyValue(list, "pciVendorID"), 0x1F3Au);
  EXPECT_EQ(propertyValue(list, "pciDeviceID"), 0x9713u);
  EXPECT_EQ(propertyValue(list, "pciSubsystemID"), 0x7713u);
  EXPECT_EQ(propertyValue(list, "pcieLinkWidth"), 8u);
  EXPECT_EQ(propertyValue(list, "pcieMaxTransferRate"), 3u);
  // Stored as a signed value, so the cast turns 0xFFFFFFFF back into -1.
  EXPECT_EQ(static_cast<int32_t>(propertyValue(list, "numaNode")), -1);

  // Registered as bus properties of the kernel device, and withdrawn again.
  tDevice::registerBusProperties(device.get(), status);
  ASSERT_TRUE(status.isClean());
  auto path = kalsim::user::findProperty(nQXKAL200_kPropertyBus, "pciSlotPath");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(path->value.data())), "0000:00:E0:00:40:00");
  EXPECT_EQ(path->value.size(), std::strlen("0000:00:E0:00:40:00") + 1);
  EXPECT_EQ(path->owner, device->getRecord().owner.kernelDevice);
  EXPECT_EQ(kalsim::user::properties().size(), 16u);
  tDevice::unregisterBusProperties(device.get());
  EXPECT_TRUE(kalsim::user::properties().empty());
}

// A missing capability is no error here: readLinkInformation() leaves the status clean and the
// link fields zero, although findCapability() reports not-found for an absent ID.
TEST_F(PciTest, functionWithoutPciExpress) {
  board::PciConfig config;
  config.pcieCapability = false;
  build(config);
  tStatus status;
  device->readLinkInformation(tEventDescriptor(), status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(device->getRecord().maxLinkWidth, 0);
  EXPECT_EQ(device->getRecord().linkWidth, 0);
  device->buildBusProperties();
  // Four entries fewer than with PCI Express, and the null end moves with the count; the bus
  // subtype then has the same value as busType.
  EXPECT_EQ(device->getBusPropertyCount(), 12u);
  EXPECT_EQ(device->getBusProperties()[12], nullptr);
  EXPECT_EQ(propertyValue(device->getBusProperties(), "busSubType"), 0x20706369u);
}

// ---- Slot path ------------------------------------------------------------------------------------

struct SlotCase {
  const char* name;
  // Domain, bus, device and function, in that order.
  kalsim::pci::Location location;
  // Each bridge gives its domain, bus, device and function, then the first and last bus behind it.
  // A bridge leads to the function when the function's bus lies in that range: in siblingFirst,
  // bus 5 is outside 1 to 4 and inside 5 to 5.
  std::vector<kalsim::pci::Bridge> bridges;
  // Hexadecimal domain and root index, then one byte per bridge from the root down and one for the
  // function itself, each device * 8 + function. In rootBus, device 5 function 1 gives 5 * 8 + 1 =
  // 0x29; in oneBridge, the bridge at device 3 function 4 gives 0x1C and the function 00.
  const char* path;
};

class SlotPathTest : public PciTest, public testing::WithParamInterface<SlotCase> {};

TEST_P(SlotPathTest, pathThroughTheBridges) {
  board::PciConfig config;
  config.location = GetParam().location;
  config.bridges = GetParam().bridges;
  build(config);
  ASSERT_TRUE(constructed.isClean());
  EXPECT_STREQ(device->getSlotPath(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Topologies, SlotPathTest,
    testing::Values(
        SlotCase{"chassis", {0, 3, 0, 0}, board::PciConfig{}.bridges, "0000:00:E0:00:40:00"},
        SlotCase{"rootBus", {0, 0, 5, 1}, {}, "0000:00:29"},
        SlotCase{"oneBridge", {0, 1, 0, 0}, {{0, 0, 3, 4, 1, 1}}, "0000:00:1C:00"},
        SlotCase{"siblingFirst", {0, 5, 0, 0}, {{0, 0, 2, 0, 1, 4}, {0, 0, 3, 0, 5, 5}}, "0000:00:18:00"},
        // A second hierarchy begins at bus 0x80: its root index is 1.
        SlotCase{"secondRoot",
                 {0, 0x81, 0, 0},
                 {{0, 0x00, 0x1C, 0, 1, 3}, {0, 0x80, 0x02, 0, 0x81, 0x81}},
                 "0000:01:10:00"},
        // Bridges of another domain are not the function's.
        SlotCase{"otherDomain",
                 {1, 2, 0, 0},
                 {{0, 0x00, 0x1C, 0, 1, 3}, {1, 0x00, 0x01, 0, 1, 2}, {1, 0x01, 0x00, 0, 2, 2}},
                 "0001:00:08:00:00"}),
    [](const testing::TestParamInfo<SlotCase>& info) { return info.param.name; });

TEST_F(PciTest, slotPathTextWithoutMemoryIsReported) {
  // The construction allocates the device, then the path's text last.
  const uint64_t before = kalsim::faults::calls(kalsim::FaultPoint::Allocation);
  build();
  // A first, undisturbed build counts its allocations, so the second can fail exactly the last one
  // without a fixed number that would break when another allocation is added.
  const uint64_t allocations = kalsim::faults::calls(kalsim::FaultPoint::Allocation) - before;
  ASSERT_GE(allocations, 2u);
  device.reset();
  function->detach();

  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, allocations);
  build();
  // The failure does not undo the construction: the device exists with an empty path, and the
  // status tells of it. Its file and line name the string container, not the device.
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(constructed.getCode(), kStatusMemoryFull);
  EXPECT_STREQ(constructed.getFile(), "deps/qxapal/includes/qxapal/protons/containers/tBasicString");
  EXPECT_EQ(constructed.getLine(), 1634u);
  EXPECT_STREQ(device->getSlotPath(), "");
}

// ---- DMA mask ------------------------------------------------------------------------------------

TEST_F(PciTest, dmaMask64BitFallsBackTo32Bit) {
  // A 40-bit platform refuses the 64-bit mask but takes the 32-bit one, and the fallback leaves
  // the status clean. At 24 bits both are refused: the type stays unconfigured, the mask is 0, and
  // the request ends in not-supported.
  const struct {
    unsigned platformBits;
    tDMAConfiguration::tDMAType requested;
    tDMAConfiguration::tDMAType result;
    uint64_t mask;
    int64_t code;
  } cases[] = {
      {64, tDMAConfiguration::kDMAType64Bit, tDMAConfiguration::kDMAType64Bit, ~uint64_t{0}, 0},
      {40, tDMAConfiguration::kDMAType64Bit, tDMAConfiguration::kDMAType32Bit, 0xFFFFFFFFu, 0},
      {64, tDMAConfiguration::kDMAType32Bit, tDMAConfiguration::kDMAType32Bit, 0xFFFFFFFFu, 0},
      {24, tDMAConfiguration::kDMAType64Bit, tDMAConfiguration::kDMATypeNotConfigured, 0, kStatusNotSupported},
  };
  for (const auto& c : cases) {
    build();
    kalsim::pci::setMaxDmaMaskBits(c.platformBits);
    tStatus status;
    device->configureDMA(c.requested, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(device->getDMAConfiguration().getType(), c.result);
    EXPECT_EQ(kalsim::pci::dmaMask(function->handle()), c.mask);
    // The configuration refers to the device's record once a mask was accepted, and to nothing
    // after a failure.
    EXPECT_EQ(device->getDMAConfiguration().getRecord(), c.code == 0 ? &device->getRecord() : nullptr);
    kalsim::pci::setMaxDmaMaskBits(64);
    device.reset();
    function->detach();
  }
}

// ---- Interrupts ----------------------------------------------------------------------------------

class CountingHandler : public iPrimaryInterruptHandler {
public:
  // What it returns is what raiseInterrupt() reports, so a test can tell an interrupt that was
  // claimed from one that was delivered and declined.
  bool handleInterrupt() override {
    ++calls;
    return claim;
  }
  int calls = 0;
  bool claim = true;
};

TEST_F(PciTest, interruptReserveAndRelinquish) {
  build();
  CountingHandler handler;
  tStatus status;
  device->reserveInterrupt(&handler, status, 0);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(device->getInterruptHandler(), &handler);
  EXPECT_TRUE(kalsim::pci::interruptReserved(device->getRecord().interruptNumber));
  EXPECT_TRUE(function->raiseInterrupt());
  // Declined, yet delivered: the raise reports false while the call count still goes to 2. After
  // the relinquish it reports false too, but the count stays at 2, which tells the two apart.
  handler.claim = false;
  EXPECT_FALSE(function->raiseInterrupt());
  EXPECT_EQ(handler.calls, 2);
  device->relinquishInterrupt();
  EXPECT_EQ(device->getInterruptHandler(), nullptr);
  EXPECT_FALSE(function->raiseInterrupt());
  EXPECT_EQ(handler.calls, 2);
  device->relinquishInterrupt(); // nothing reserved: nothing happens
}

TEST_F(PciTest, legacyInterruptWhenMsiIsRefused) {
  // Must come before build(), which makes the MSI request; the refusal leaves the record with the
  // function's own line, 16.
  kalsim::pci::setMsiAvailable(false);
  build();
  EXPECT_EQ(device->getRecord().msi, 0u);
  EXPECT_EQ(device->getRecord().interruptNumber, 16u);
  CountingHandler handler;
  tStatus status;
  device->reserveInterrupt(&handler, status, 0);
  EXPECT_TRUE(function->raiseInterrupt());
  device->relinquishInterrupt();
}

TEST_F(PciTest, lockedRoutineHoldsTheLockAroundTheHandler) {
  build();
  struct LockedHandler : iPrimaryInterruptHandler {
    bool handleInterrupt() override {
      ++calls;
      return true;
    }
    int calls = 0;
  } handler;
  tStatus status;
  // The returned object carries the spin lock and has room for the state an acquire gives, which
  // the release needs back.
  tInterruptLock* lock = device->reserveInterruptWithLock(&handler, status, 0);
  ASSERT_NE(lock, nullptr);
  ASSERT_NE(lock->lock, nullptr);
  EXPECT_TRUE(function->raiseInterrupt());
  EXPECT_EQ(handler.calls, 1);
  // Code outside the routine takes the same lock.
  lock->state = nQXKAL110_acquireSpinLockInterrupt(lock->lock);
  nQXKAL110_releaseSpinLockInterrupt(lock->lock, lock->state);
  device->relinquishInterruptWithLock(lock);
  EXPECT_EQ(lock->lock, nullptr);
  EXPECT_FALSE(function->raiseInterrupt());
  device->relinquishInterruptWithLock(nullptr);
}

// Each attempt has its own status, because one that already holds a code stops the reservation, as
// the last case shows.
TEST_F(PciTest, interruptReservationFailures) {
  build();
  CountingHandler handler;
  kalsim::faults::failNth(kalsim::FaultPoint::InterruptReservation, 1, nQXKAL_kStatusBusy);
  tStatus refused;
  device->reserveInterrupt(&handler, refused, 0);
  EXPECT_EQ(refused.getCode(), kStatusKernelBusy);
  EXPECT_EQ(device->getInterruptHandler(), nullptr);

  kalsim::faults::failNth(kalsim::FaultPoint::InterruptReservation, 1, nQXKAL_kStatusBusy);
  tStatus refusedLocked;
  EXPECT_EQ(device->reserveInterruptWithLock(&handler, refusedLocked, 0), nullptr);
  EXPECT_EQ(refusedLocked.getCode(), kStatusKernelBusy);

  kalsim::faults::failNth(kalsim::FaultPoint::SpinLockCreation, 1);
  tStatus noLock;
  EXPECT_EQ(device->reserveInterruptWithLock(&handler, noLock, 0), nullptr);
  EXPECT_EQ(noLock.getCode(), kStatusMemoryFull);
  // With no spin lock there must be no reservation left behind, or an interrupt could reach the
  // routine without its lock.
  EXPECT_FALSE(kalsim::pci::interruptReserved(device->getRecord().interruptNumber));

  tStatus warned;
  // Code 5 comes from no failed call, yet it is enough to keep the interrupt from being reserved.
  warned.setCode(5, "x", "y", 1);
  device->reserveInterrupt(&handler, warned, 0); // only with a clean status
  EXPECT_FALSE(kalsim::pci::interruptReserved(device->getRecord().interruptNumber));
}

// ---- BARs ----------------------------------------------------------------------------------------

class CommandRegister : public board::RegisterBlock {
public:
  // Each read takes the front of the queue, whatever its offset or width; an empty queue answers
  // 0xFFFFFFFF, so a test can see a read too many.
  bool read(uint64_t, unsigned, uint32_t& value) override {
    value = queue.empty() ? 0xFFFFFFFFu : queue.front();
    if (!queue.empty()) queue.erase(queue.begin());
    return true;
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    written.push_back(value);
    (void)offset;
    (void)width;
    return true;
  }
  std::vector<uint32_t> queue;
  std::vector<uint32_t> written;
};

TEST_F(PciTest, mappedBarIsTheBoardsMemoryWithItsRegisterBlocks) {
  build();
  tStatus status;
  auto* bar = static_cast<uint8_t*>(device->mapBAR(0, status, 0));
  ASSERT_NE(bar, nullptr);
  // The mapping is the board's own memory, not a copy, so a store through either pointer is seen
  // through the other.
  EXPECT_EQ(bar, function->bar0());
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), 1u);

  // A plain 64-bit store lands in the BAR memory; a 32-bit read sees it.
  *reinterpret_cast<volatile uint64_t*>(bar + 0x100) = 0x1122334455667788ull;
  // Little-endian: the low half 0x55667788 lies at 0x100 and the high half 0x11223344 at 0x104.
  EXPECT_EQ(nQXKAL100_memoryRead32(bar + 0x104), 0x11223344u);
  nQXKAL100_memoryWrite16(bar + 0x200, 0xBEEF);
  EXPECT_EQ(nQXKAL100_memoryRead8(bar + 0x201), 0xBE);

  // A register with side effects: each read dequeues, writes are commands.
  CommandRegister fifo;
  fifo.queue = {7, 8};
  // The block covers 8 bytes, 0x1000 to 0x1007, so the write to 0x1004 below reaches it as well.
  function->addRegisterBlock(0, 0x1000, 8, &fifo);
  EXPECT_EQ(nQXKAL100_memoryRead32(bar + 0x1000), 7u);
  EXPECT_EQ(nQXKAL100_memoryRead32(bar + 0x1000), 8u);
  EXPECT_EQ(nQXKAL100_memoryRead32(bar + 0x1000), 0xFFFFFFFFu);
  nQXKAL100_memoryWrite32(bar + 0x1004, 0xC0DE);
  EXPECT_EQ(fifo.written, std::vector<uint32_t>{0xC0DE});
  uint32_t memory = 0;
  std::memcpy(&memory, function->bar0() + 0x1004, 4);
  EXPECT_EQ(memory, 0u); // the command went to the block, not to the memory
  // The function was given a pointer to this local block, so the block is taken off before it goes
  // out of scope.
  function->removeRegisterBlock(&fifo);
  // The block's address reaches the memory once the block is gone, and a block attached later
  // over an address read before answers there.
  const uint32_t stored = 0x11223344;
  std::memcpy(function->bar0() + 0x1000, &stored, 4);
  EXPECT_EQ(nQXKAL100_memoryRead32(bar + 0x1000), stored);
  CommandRegister later;
  later.queue = {9};
  function->addRegisterBlock(0, 0x1000, 8, &later);
  EXPECT_EQ(nQXKAL100_memoryRead32(bar + 0x1000), 9u);
  function->removeRegisterBlock(&later);
  // The value stored earlier is still there: the block hid the memory without changing it.
  EXPECT_EQ(nQXKAL100_memoryRead32(bar + 0x1000), stored);

  device->unmapBAR(bar, 0);
  device->unmapBAR(nullptr, 0);
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), 0u);
}

TEST_F(PciTest, barMappingRefused) {
  build();
  // The next mapping is refused, and the caller gets both a null pointer and the memory-full code.
  kalsim::faults::failNth(kalsim::FaultPoint::PhysicalMapping, 1);
  tStatus status;
  EXPECT_EQ(device->mapBAR(0, status, 1), nullptr);
  EXPECT_EQ(status.getCode(), kStatusMemoryFull);
}

} // namespace
} // namespace pcitest
