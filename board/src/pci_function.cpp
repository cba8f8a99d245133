/*
 * Models one PCI function: its configuration space, memory and I/O BARs, and interrupt. build()
 * fills two parallel arrays, space_ with the values and writable_ with a mask of the bits a write
 * may change; configRead() and configWrite() use them under configLock_. Memory accesses are
 * offered in turn to the register blocks attached by addRegisterBlock(), with lookups kept in
 * cachedLayers_. attach() registers the object with the platform, which raiseInterrupt() needs,
 * and detach() ends that before the memory is freed.
 */
#include "board/pci_function.h"

#include <cstdlib>
#include <cstring>

namespace board {
namespace {

void put16(uint8_t* space, uint32_t offset, uint16_t value) {
  space[offset] = static_cast<uint8_t>(value);
  space[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* space, uint32_t offset, uint32_t value) {
  put16(space, offset, static_cast<uint16_t>(value));
  put16(space, offset + 2, static_cast<uint16_t>(value >> 16));
}

} // namespace

PciFunction::PciFunction(const PciConfig& config) : config_(config), ports_(config.ioBarSize, 0) {
  void* memory = std::aligned_alloc(4096, config_.bar0Size);
  std::memset(memory, 0, config_.bar0Size);
  bar0_.reset(static_cast<uint8_t*>(memory));
  build();
}

PciFunction::~PciFunction() {
  // Detaching comes first, so that the platform has let go of the function before its memory goes.
  // That memory came from aligned_alloc(), so it is returned with free(), and release() keeps
  // bar0_ from freeing it again.
  detach();
  std::free(bar0_.release());
}

void PciFunction::build() {
  uint8_t* s = space_;
  put16(s, 0x00, config_.vendorId);
  put16(s, 0x02, config_.deviceId);
  put16(writable_, 0x04, 0x0547); // I/O, memory, bus master, parity, SERR, interrupt disable
  put16(s, 0x06, config_.capabilityList ? 0x0010 : 0x0000);
  s[0x08] = config_.revision;
  s[0x09] = static_cast<uint8_t>(config_.classCode);
  s[0x0A] = static_cast<uint8_t>(config_.classCode >> 8);
  s[0x0B] = static_cast<uint8_t>(config_.classCode >> 16);
  s[0x0C] = 0;                       // cache line size
  writable_[0x0C] = 0xFF;
  s[0x0E] = 0x00;                    // header type 0
  // BAR 0: 64-bit memory (BAR 1 holds the top half) or 32-bit memory; its address bits are writable
  // down to the size.
  put32(s, 0x10, config_.bar0Is64Bit ? 0x4 : 0x0);
  // For 16 MiB the mask is 0xFF000000. A driver that writes all ones to a 64-bit BAR reads back
  // 0xFF000004 and derives the size from the lowest writable bit; the low four bits stay
  // read-only. The size must be a power of two for this to work.
  put32(writable_, 0x10, static_cast<uint32_t>(~(config_.bar0Size - 1)) & 0xFFFFFFF0u);
  if (config_.bar0Is64Bit) put32(writable_, 0x14, 0xFFFFFFFFu);
  if (config_.ioBarSize != 0 && config_.ioBar < 6) {
    put32(s, 0x10 + 4 * config_.ioBar, 0x1);
    put32(writable_, 0x10 + 4 * config_.ioBar, static_cast<uint32_t>(~(config_.ioBarSize - 1)) & 0xFFFCu);
  }
  put16(s, 0x2C, config_.subsystemVendorId);
  put16(s, 0x2E, config_.subsystemId);
  s[0x3C] = static_cast<uint8_t>(config_.interruptLine);
  writable_[0x3C] = 0xFF;
  s[0x3D] = 1;                       // INTA

  put32(s, kFixupDword, config_.fixupDword);
  put16(writable_, kFixupDword, 0x7000);

  // The capability list: power management, then MSI, then PCI Express.
  struct Entry {
    uint32_t offset;
    uint8_t id;
    bool present;
  };
  const Entry entries[] = {{kPowerManagementCapability, 0x01, true},
                           {kMsiCapability, 0x05, config_.msiCapability},
                           {kPcieCapability, 0x10, config_.pcieCapability && config_.pcieInList}};
  uint32_t first = 0;
  uint32_t previous = 0;
  for (const Entry& entry : entries) {
    if (!entry.present) continue;
    // Each entry present is hooked into the one before it, so an absent one is skipped: without
    // MSI, power management points straight to PCI Express. The last entry's next byte stays 0,
    // which ends the list.
    if (previous == 0) {
      first = entry.offset;
    } else {
      s[previous + 1] = static_cast<uint8_t>(entry.offset);
    }
    s[entry.offset] = entry.id;
    s[entry.offset + 1] = 0;
    previous = entry.offset;
  }
  if (config_.capabilityList) s[0x34] = static_cast<uint8_t>(first);

  // Power management: version 3, D0.
  put16(s, kPowerManagementCapability + 2, 0x0003);
  put16(writable_, kPowerManagementCapability + 4, 0x0003);
  if (config_.msiCapability) {
    // MSI: 64-bit capable, one message; enable bit and multiple-message enable writable.
    put16(s, kMsiCapability + 2, 0x0080);
    put16(writable_, kMsiCapability + 2, 0x0071);
    put32(writable_, kMsiCapability + 4, 0xFFFFFFFCu);
    put32(writable_, kMsiCapability + 8, 0xFFFFFFFFu);
    put16(writable_, kMsiCapability + 12, 0xFFFF);
  }
  if (config_.pcieCapability) {
    // Even outside the list the capability's registers are where the list would put them.
    s[kPcieCapability] = 0x10;
    put16(s, kPcieCapability + 2, 0x0002);                 // version 2, endpoint
    put32(s, kPcieCapability + 4, 0x00008002);             // device capabilities
    put16(writable_, kPcieCapability + 8, 0x7CFF);         // device control
    // Speed sits in bits 0 to 3 and width from bit 4: speed 3 with 8 lanes gives 0x83. The link
    // status below has the same layout but takes the current values, not the maximum ones.
    put32(s, kPcieCapability + 0x0C,
          static_cast<uint32_t>(config_.maxLinkSpeed & 0xF) | (static_cast<uint32_t>(config_.maxLinkWidth & 0x3F) << 4));
    put16(writable_, kPcieCapability + 0x10, 0x01C3);      // link control
    put16(s, kPcieCapability + 0x12,
          static_cast<uint16_t>((config_.linkSpeed & 0xF) | ((config_.linkWidth & 0x3F) << 4)));
  }
}

kalsim::pci::Function* PciFunction::attach() {
  std::unique_lock<std::shared_mutex> guard(raiseLock_);
  // A second attach keeps the first handle. The platform is called with raiseLock_ held
  // exclusively, so raiseInterrupt() must not be reached from that call on the same thread.
  if (handle_.load(std::memory_order_relaxed) == nullptr) handle_.store(kalsim::pci::attach(*this));
  return handle_.load(std::memory_order_relaxed);
}

// The platform frees its record of the function at the detach: a raise that read the handle before
// must be over first.
void PciFunction::detach() {
  std::unique_lock<std::shared_mutex> guard(raiseLock_);
  kalsim::pci::Function* const handle = handle_.exchange(nullptr);
  if (handle != nullptr) kalsim::pci::detach(handle);
}

bool PciFunction::raiseInterrupt() {
  // Shared, so several threads can raise at once while detach() waits for them. After a detach the
  // handle is null and the answer is false.
  std::shared_lock<std::shared_mutex> guard(raiseLock_);
  kalsim::pci::Function* const handle = handle_.load(std::memory_order_relaxed);
  return handle != nullptr && kalsim::pci::raiseInterrupt(handle);
}

void PciFunction::setPresence(std::function<bool()> presence) {
  std::lock_guard<std::mutex> guard(presenceLock_);
  presence_ = std::move(presence);
}

// Asked without the configuration lock: the answer may reset the configuration space.
bool PciFunction::present() {
  std::function<bool()> presence;
  {
    std::lock_guard<std::mutex> guard(presenceLock_);
    // The copy lets setPresence() replace the function without destroying one that is still
    // running. An empty function counts as present.
    presence = presence_;
  }
  return !presence || presence();
}

void PciFunction::resetConfigSpace() {
  std::lock_guard<std::mutex> guard(configLock_);
  // build() leaves many zero bytes unwritten, so both arrays are cleared first; otherwise values
  // written earlier would remain. The write count and the recorded writes are kept.
  std::memset(space_, 0, sizeof space_);
  std::memset(writable_, 0, sizeof writable_);
  probeArmed_ = false;
  build();
}

bool PciFunction::configRead(uint32_t offset, unsigned width, uint32_t& value) {
  if (offset + width > sizeof space_ || offset + width > config_.configSpaceSize) return false;
  if (!present()) {
    value = 0xFFFFFFFFu >> (32 - 8 * width);
    return true;
  }
  std::lock_guard<std::mutex> guard(configLock_);
  value = 0;
  for (unsigned i = 0; i < width; ++i) {
    uint8_t byte = space_[offset + i];
    // The bridge's probe: after 0x5A5A is written to offset 0, the byte at 0x0F tells where the
    // PCI Express capability lies, divided by 4.
    if (offset + i == 0x0F && probeArmed_ && config_.pcieCapability) byte = kPcieCapability / 4;
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return true;
}

void PciFunction::writeByte(uint32_t offset, uint8_t value) {
  const uint8_t mask = writable_[offset];
  // With mask 0xF0, stored 0x04 and value 0xFF the result is 0xF4: the read-only type bits of a
  // BAR survive.
  space_[offset] = static_cast<uint8_t>((space_[offset] & ~mask) | (value & mask));
}

bool PciFunction::configWrite(uint32_t offset, unsigned width, uint32_t value) {
  if (offset + width > sizeof space_ || offset + width > config_.configSpaceSize) return false;
  if (!present()) return true;
  std::lock_guard<std::mutex> guard(configLock_);
  ++configWrites_;
  if (offset >= 0x40) deviceConfigWrites_.push_back({offset, width, value});
  // Only a 2-byte write at offset 0 arms or disarms the probe. The vendor ID there has no writable
  // bits, so it keeps its value.
  if (offset == 0 && width == 2) probeArmed_ = (value & 0xFFFF) == 0x5A5A;
  for (unsigned i = 0; i < width; ++i) writeByte(offset + i, static_cast<uint8_t>(value >> (8 * i)));
  return true;
}

std::vector<ConfigWrite> PciFunction::deviceConfigWrites() {
  std::lock_guard<std::mutex> guard(configLock_);
  return deviceConfigWrites_;
}

void PciFunction::addRegisterBlock(unsigned bar, uint64_t offset, uint64_t size, RegisterBlock* block) {
  std::lock_guard<std::mutex> guard(blocksLock_);
  // The pointer is borrowed and not freed here. The order of adding is the order of asking: where
  // ranges overlap, the earlier block gets the access first. Cached lookups must then be dropped,
  // as they do not know the new block.
  blocks_.push_back(Attached{bar, offset, size, block});
  forgetLayers();
}

void PciFunction::forgetLayers() {
  for (CachedLayers& cached : cachedLayers_) cached.valid = false;
}

void PciFunction::removeRegisterBlock(RegisterBlock* block) {
  std::lock_guard<std::mutex> guard(blocksLock_);
  for (auto it = blocks_.begin(); it != blocks_.end();) {
    it = it->block == block ? blocks_.erase(it) : it + 1;
  }
  forgetLayers();
}

RegisterBlock* PciFunction::blockAt(unsigned bar, uint64_t offset, unsigned width, uint64_t& relative) {
  std::lock_guard<std::mutex> guard(blocksLock_);
  for (const Attached& attached : blocks_) {
    if (attached.bar == bar && offset >= attached.offset && offset + width <= attached.offset + attached.size) {
      relative = offset - attached.offset;
      return attached.block;
    }
  }
  return nullptr;
}

size_t PciFunction::layersAt(unsigned bar, uint64_t offset, unsigned width, Layer* layers) {
  std::lock_guard<std::mutex> guard(blocksLock_);
  // Different keys can share a slot, so offset, BAR and width are all compared before a hit
  // counts. Offset 0x100 with width 4 gives 0x44 for BAR 0 and 0xC4 for BAR 1, before the
  // remainder. A lookup that found no block is cached as well.
  CachedLayers& cached = cachedLayers_[((offset >> 2) ^ (uint64_t{bar} << 7) ^ width) % kCachedLayers];
  if (cached.valid && cached.offset == offset && cached.bar == bar && cached.width == width) {
    for (size_t i = 0; i < cached.count; ++i) layers[i] = cached.layers[i];
    return cached.count;
  }
  size_t count = 0;
  // A walk over every block: plain pointers keep it cheap in an unoptimised build.
  const Attached* const end = blocks_.data() + blocks_.size();
  for (const Attached* attached = blocks_.data(); attached != end; ++attached) {
    if (count < kMaxLayers && attached->bar == bar && offset >= attached->offset &&
        offset + width <= attached->offset + attached->size) {
      layers[count++] = {attached->block, offset - attached->offset};
    }
  }
  cached.valid = true;
  cached.bar = bar;
  cached.width = width;
  cached.offset = offset;
  cached.count = count;
  for (size_t i = 0; i < count; ++i) cached.layers[i] = layers[i];
  return count;
}

bool PciFunction::memoryRead(unsigned bar, uint64_t offset, unsigned width, uint32_t& value) {
  Layer layers[kMaxLayers];
  const size_t count = layersAt(bar, offset, width, layers);
  for (size_t i = 0; i < count; ++i) {
    // A block that returns false passes the access on to the next layer. blocksLock_ is not held
    // during the call, so a block may attach or remove others from here.
    if (layers[i].block->read(layers[i].relative, width, value)) return true;
  }
  return false;
}

// An observer is often a test's local, freed once its setting is taken back: a call under way on a
// device thread must be over first.
void PciFunction::setWriteObserver(WriteObserver* observer) {
  std::unique_lock<std::shared_mutex> guard(observerLock_);
  writeObserver_ = observer;
}

bool PciFunction::memoryWrite(unsigned bar, uint64_t offset, unsigned width, uint32_t value) {
  {
    // The observer hears of a write before a block acts on it, even if no block takes it. It must
    // not call setWriteObserver() itself, which would wait for this shared lock for ever.
    std::shared_lock<std::shared_mutex> guard(observerLock_);
    if (writeObserver_ != nullptr) writeObserver_->writtenValue(bar, offset, width, value);
  }
  Layer layers[kMaxLayers];
  const size_t count = layersAt(bar, offset, width, layers);
  for (size_t i = 0; i < count; ++i) {
    if (layers[i].block->write(layers[i].relative, width, value)) return true;
  }
  return false;
}

bool PciFunction::ioRead(unsigned bar, uint64_t offset, unsigned width, uint32_t& value) {
  std::lock_guard<std::mutex> guard(portsLock_);
  // With an ioBarSize of 0, ports_ is empty and the access fails here.
  if (bar != config_.ioBar || offset + width > ports_.size()) return false;
  value = 0;
  for (unsigned i = 0; i < width; ++i) value |= static_cast<uint32_t>(ports_[offset + i]) << (8 * i);
  return true;
}

bool PciFunction::ioWrite(unsigned bar, uint64_t offset, unsigned width, uint32_t value) {
  std::lock_guard<std::mutex> guard(portsLock_);
  if (bar != config_.ioBar || offset + width > ports_.size()) return false;
  // The low byte goes first: 0x1234 written to port 4 puts 0x34 there and 0x12 in port 5.
  for (unsigned i = 0; i < width; ++i) ports_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return true;
}

std::vector<uint8_t> PciFunction::ports() {
  std::lock_guard<std::mutex> guard(portsLock_);
  return ports_;
}

} // namespace board
