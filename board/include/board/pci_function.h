// The board's PCI Express function: configuration space with the product's identity and its
// capability list, the bridges above it, and BAR 0 backed by ordinary memory. Register blocks with
// side effects attach to ranges of a BAR; every other access reaches the BAR memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "kalsim/pci.h"

namespace board {

struct PciConfig {
  uint16_t vendorId = 0x1F3A;
  uint16_t deviceId = 0x9713;
  uint16_t subsystemVendorId = 0x1F3A;
  uint16_t subsystemId = 0x7713;
  uint8_t revision = 0x01;
  uint32_t classCode = 0x118000; // data acquisition and signal processing, other

  kalsim::pci::Location location{0, 3, 0, 0};
  // Root port 00:1C.0 and the chassis switch (upstream 01:00.0, downstream 02:08.0) above the
  // function, beside a second root port 00:1D.0 with nothing of ours behind it.
  std::vector<kalsim::pci::Bridge> bridges{
      {0, 0x00, 0x1C, 0, 1, 3}, {0, 0x00, 0x1D, 0, 4, 4}, {0, 0x01, 0x00, 0, 2, 3}, {0, 0x02, 0x08, 0, 3, 3}};

  bool capabilityList = true;  // status bit 4 and the list at 0x34
  bool msiCapability = true;
  bool pcieCapability = true;
  bool pcieInList = true;      // false: the PCI Express capability is only found by the fallback probe
  uint8_t maxLinkSpeed = 3;    // 8 GT/s
  uint8_t maxLinkWidth = 8;
  uint8_t linkSpeed = 3;
  uint8_t linkWidth = 8;

  uint32_t interruptLine = 16;
  // The bridge and FPGA registers below 0x80000, the soft sink window of the peer-to-peer sinks above.
  uint64_t bar0Size = 0x100000;
  // Configuration dword 0xC8 at power-up; bits 12-14 are writable. Bit 14 set asks an old FPGA
  // for the driver's PCI Express fix-up.
  uint32_t fixupDword = 0;
  // BAR 0 takes two registers (64-bit) or one (32-bit).
  bool bar0Is64Bit = true;
  // An I/O BAR of this many ports (a power of two, 0: none) in register ioBar; its ports keep what
  // is written to them, and only bits 2-15 of its address are writable.
  uint32_t ioBarSize = 0;
  unsigned ioBar = 2;
  // 4096 bytes (with the PCI Express extended space) or 256.
  uint32_t configSpaceSize = 4096;
};

// One configuration write as the function saw it.
struct ConfigWrite {
  uint32_t offset;
  unsigned width;
  uint32_t value;
  bool operator==(const ConfigWrite& other) const {
    return offset == other.offset && width == other.width && value == other.value;
  }
};

// A range of BAR registers whose accesses have side effects. Blocks may lie over each other: an
// access goes to the blocks over its range in the order they were attached, until one takes it.
class RegisterBlock {
public:
  virtual ~RegisterBlock() = default;
  // offset is relative to the block. Return false to pass the access on to the next block over
  // that range, or to the BAR memory when there is none.
  virtual bool read(uint64_t offset, unsigned width, uint32_t& value) = 0;
  virtual bool write(uint64_t offset, unsigned width, uint32_t value) = 0;
};

// Sees every memory write of a BAR before the register blocks do.
class WriteObserver {
public:
  virtual ~WriteObserver() = default;
  virtual void written(unsigned bar, uint64_t offset, unsigned width) = 0;
  // The same with the value written, for an observer that keeps it.
  virtual void writtenValue(unsigned bar, uint64_t offset, unsigned width, uint32_t) { written(bar, offset, width); }
};

// Takes the 64-bit stores to a BAR (the instruction rings' words) in place of the BAR memory.
class WideStoreHandler {
public:
  virtual ~WideStoreHandler() = default;
  // True when the handler stored the value.
  virtual bool store64(unsigned bar, uint64_t offset, uint64_t value) = 0;
};

class PciFunction final : public kalsim::pci::FunctionModel {
public:
  // Configuration-space offsets of the capabilities.
  static constexpr uint32_t kPowerManagementCapability = 0x40;
  static constexpr uint32_t kMsiCapability = 0x50;
  static constexpr uint32_t kPcieCapability = 0x70;
  static constexpr uint32_t kFixupDword = 0xC8;

  explicit PciFunction(const PciConfig& config = PciConfig{});
  ~PciFunction() override;
  PciFunction(const PciFunction&) = delete;
  PciFunction& operator=(const PciFunction&) = delete;

  const PciConfig& config() const { return config_; }

  // Attaches the function to the platform (once) and detaches it. A detach waits out the raises of
  // the interrupt under way on other threads (the bridge's delivery thread); those after it reach
  // nothing. Not to be called from inside a raise (an interrupt routine).
  kalsim::pci::Function* attach();
  void detach();
  kalsim::pci::Function* handle() const { return handle_.load(std::memory_order_acquire); }

  // Raises the function's interrupt through the platform; whether a routine claimed it. False once
  // the function is detached.
  bool raiseInterrupt();

  // Whether the function answers on the bus: while presence gives false, configuration reads give
  // all ones and writes are dropped (an FPGA reloading). Null: always present.
  void setPresence(std::function<bool()> presence);
  // The configuration space as the board left the factory: what software wrote is gone.
  void resetConfigSpace();

  // Configuration writes seen so far (the platform's own at attach included).
  uint64_t configWrites() const { return configWrites_; }
  // The configuration writes that reached offsets at or above 0x40 (the capabilities and the
  // device-specific dwords), in order.
  std::vector<ConfigWrite> deviceConfigWrites();

  // BAR 0 as the board sees it.
  uint8_t* bar0() { return bar0_.get(); }
  uint64_t bar0Size() const { return config_.bar0Size; }

  // Attaches a register block over [offset, offset + size) of a BAR, behind the blocks attached
  // before it; the block must outlive its attachment.
  void addRegisterBlock(unsigned bar, uint64_t offset, uint64_t size, RegisterBlock* block);
  void removeRegisterBlock(RegisterBlock* block);
  // The observer of memory writes (null: none). A setting waits out the calls of the observer it
  // replaces under way on other threads, so that observer may be freed once it returns; it is not to
  // be made from inside an observer's call.
  void setWriteObserver(WriteObserver* observer);
  // The handler of 64-bit stores (null: none, they reach the BAR memory); it must outlive its setting.
  void setWideStoreHandler(WideStoreHandler* handler) { wideStoreHandler_.store(handler, std::memory_order_release); }
  // Whether a register block answers an access of width bytes at offset of a BAR.
  bool hasRegisterBlock(unsigned bar, uint64_t offset, unsigned width) {
    uint64_t relative = 0;
    return blockAt(bar, offset, width, relative) != nullptr;
  }

  // kalsim::pci::FunctionModel
  kalsim::pci::Location location() const override { return config_.location; }
  std::vector<kalsim::pci::Bridge> bridges() const override { return config_.bridges; }
  bool configRead(uint32_t offset, unsigned width, uint32_t& value) override;
  bool configWrite(uint32_t offset, unsigned width, uint32_t value) override;
  uint64_t barSize(unsigned bar) const override { return bar == 0 ? config_.bar0Size : 0; }
  bool barIs64Bit(unsigned bar) const override { return bar == 0 && config_.bar0Is64Bit; }
  uint8_t* barMemory(unsigned bar) override { return bar == 0 ? bar0_.get() : nullptr; }
  bool memoryRead(unsigned bar, uint64_t offset, unsigned width, uint32_t& value) override;
  bool memoryWrite(unsigned bar, uint64_t offset, unsigned width, uint32_t value) override;
  bool memoryWrite64(unsigned bar, uint64_t offset, uint64_t value) override {
    WideStoreHandler* handler = wideStoreHandler_.load(std::memory_order_acquire);
    return handler != nullptr && handler->store64(bar, offset, value);
  }
  uint32_t interruptLine() const override { return config_.interruptLine; }
  uint32_t configSpaceSize() const override { return config_.configSpaceSize; }
  uint64_t ioBarSize(unsigned bar) const override { return bar == config_.ioBar ? config_.ioBarSize : 0; }
  bool ioRead(unsigned bar, uint64_t offset, unsigned width, uint32_t& value) override;
  bool ioWrite(unsigned bar, uint64_t offset, unsigned width, uint32_t value) override;

  // The I/O BAR's ports as the board holds them (empty without one).
  std::vector<uint8_t> ports();

private:
  struct Attached {
    unsigned bar;
    uint64_t offset;
    uint64_t size;
    RegisterBlock* block;
  };

  void build();
  bool present();
  void writeByte(uint32_t offset, uint8_t value);
  RegisterBlock* blockAt(unsigned bar, uint64_t offset, unsigned width, uint64_t& relative);
  // The blocks over an access, in attachment order (at most kMaxLayers); how many there are.
  static constexpr size_t kMaxLayers = 4;
  struct Layer {
    RegisterBlock* block;
    uint64_t relative;
  };
  size_t layersAt(unsigned bar, uint64_t offset, unsigned width, Layer* layers);
  // The last answers of layersAt by access, direct-mapped; attaching or removing a block empties
  // it (a driver polls the same few registers, and the walk covers every attached block).
  struct CachedLayers {
    bool valid = false;
    unsigned bar = 0;
    unsigned width = 0;
    uint64_t offset = 0;
    size_t count = 0;
    Layer layers[kMaxLayers] = {};
  };
  static constexpr size_t kCachedLayers = 256;
  void forgetLayers();

  PciConfig config_;
  std::mutex configLock_;
  uint8_t space_[4096] = {};
  uint8_t writable_[4096] = {};  // per byte: the bits software may change
  bool probeArmed_ = false;       // 0x5A5A written to offset 0
  std::mutex presenceLock_;
  std::function<bool()> presence_;
  std::atomic<uint64_t> configWrites_{0};
  std::vector<ConfigWrite> deviceConfigWrites_;
  std::unique_ptr<uint8_t[]> bar0_;
  std::mutex blocksLock_;
  std::vector<Attached> blocks_;
  CachedLayers cachedLayers_[kCachedLayers];
  // The platform's handle; attach and detach change it with raiseLock_ held exclusively, a raise
  // holds it shared for as long as the platform may use the handle.
  std::shared_mutex raiseLock_;
  std::atomic<kalsim::pci::Function*> handle_{nullptr};
  std::mutex portsLock_;
  std::vector<uint8_t> ports_;
  // The observer; a write holds observerLock_ shared over its call, a setting holds it exclusively.
  std::shared_mutex observerLock_;
  WriteObserver* writeObserver_ = nullptr;
  std::atomic<WideStoreHandler*> wideStoreHandler_{nullptr};
};

} // namespace board
