// The registers of a personality that act on the personality as a whole, its host-memory-buffer
// block, and a scratch range that counts the accesses a block transfer makes. All lie in the FPGA
// window (BAR offset 0x40000); their offsets come from the configuration and, after a reload, from
// the loaded image's layout.
//
// Control register: records every write; a write of 4 followed by a write of 0 is an abort pulse.
// Reset register: writing a value with bit 0 set puts the personality in reset; bit 0 then reads 1
// until resetHoldMs have passed on the platform clock. A reload does the same for reloadResetMs.
//
// Host-memory-buffer block (HMB), at hmb.base: signature 0x00 (0x0DDBA111 single buffer,
// 0xDEBBB0FF regions, anything else a block the driver refuses), 0x04 single-buffer enable,
// 0x08 region count, 0x0C/0x10 single-buffer address, 0x14 strobes (1 enable regions, 2 disable,
// 0x10 enable auxiliary, 0x20 disable; reads bit 2 regions enabled, bit 6 auxiliary enabled),
// 0x18 capabilities, 0x1C register-page offset, 0x20/0x24/0x28 auxiliary address and attribute,
// 0x100 + 16 x i region i address (low, high) and attribute. Enabling the region (single-buffer
// enable, or the enable-regions strobe) writes hmb.patternBytes of the pattern to host memory at
// region 0's bus address: what reaches the buffer proves the mapping.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "board/pci_function.h"

namespace board::fpga {

struct HmbBlockConfig {
  bool present = true;
  uint32_t base = 0x3000;
  uint32_t signature = 0xDEBBB0FF;
  // Region count 8 (log2 3), largest region buffer 1 MiB (log2 20), largest auxiliary 64 KiB (16).
  uint32_t capabilities = 3 | (20u << 8) | (16u << 16);
  uint32_t registerPageOffset = 0x3000;
  uint32_t patternBytes = 256;
  // Knob: a reload leaves the block's registers as they were.
  bool keepsSettingsOnReload = false;
};

struct PersonalityControlConfig {
  uint32_t controlOffset = 0x2020;
  uint32_t resetOffset = 0x2024;
  uint32_t resetHoldMs = 5;
  uint32_t reloadResetMs = 5;
  // A plain range whose accesses are counted (block transfers land here).
  uint32_t scratchOffset = 0x8000;
  uint32_t scratchSize = 0x2000;
  HmbBlockConfig hmb;
};

// The personality layout a loaded image's tag carries, the first words of its layout area (the rest
// zero); a layout whose first word is not kLayoutMagic leaves the board's layout as it is.
//   0 kLayoutMagic   1 control offset   2 reset offset   3 reset hold after a reload (ms)
//   4 HMB block base (0xFFFFFFFF: no block)   5 HMB signature   6 HMB capabilities
//   7 HMB register-page offset
inline constexpr uint32_t kLayoutMagic = 0x4C41594Fu;
inline constexpr uint32_t kLayoutWordCount = 8;
inline constexpr uint32_t kNoHmbBlock = 0xFFFFFFFFu;
std::vector<uint32_t> layoutWords(const PersonalityControlConfig& config);
void applyLayoutWords(const std::vector<uint32_t>& words, PersonalityControlConfig& config);

// The byte at offset i of what an enabled HMB block writes to host memory.
uint8_t hmbPatternByte(uint64_t offset);

class PersonalityControl {
public:
  static constexpr uint32_t kHmbBlockSize = 0x300;

  PersonalityControl(const PersonalityControlConfig& config, PciFunction& pci, uint64_t fpgaWindow);
  ~PersonalityControl();
  PersonalityControl(const PersonalityControl&) = delete;
  PersonalityControl& operator=(const PersonalityControl&) = delete;

  // The FPGA reloaded with this layout: blocks move, the personality starts in reset and the HMB
  // block forgets its registers (unless told to keep them).
  void reload(const PersonalityControlConfig& layout);
  void setResetHoldMs(uint32_t ms);

  // ---- what happened ----
  std::vector<uint32_t> controlWrites() const;
  uint32_t abortPulses() const;
  std::vector<uint32_t> resetWrites() const;
  uint64_t resetReads() const;
  bool inReset() const;
  uint64_t scratchWrites() const;
  uint64_t scratchReads() const;
  void clearCounts();
  // HMB block: each register write as (offset in the block, value), the enable state, the pattern
  // writes into host memory (and those whose bus address was not backed).
  struct HmbWrite {
    uint32_t offset;
    uint32_t value;
    bool operator==(const HmbWrite& other) const { return offset == other.offset && value == other.value; }
  };
  std::vector<HmbWrite> hmbWrites() const;
  void clearHmbWrites();
  bool hmbRegionsEnabled() const;
  bool hmbAuxEnabled() const;
  uint64_t hmbRegionAddress(uint32_t region) const;
  uint64_t hmbAuxAddress() const;
  uint32_t hmbRegionCount() const;
  uint32_t hmbPatternWrites() const;
  uint32_t hmbPatternFaults() const;
  const PersonalityControlConfig& layout() const { return config_; }

private:
  class Window;
  enum class Kind { Control, Reset, Scratch, Hmb };
  bool access(Kind kind, uint32_t offset, bool write, uint32_t& value);
  bool hmbAccess(uint32_t offset, bool write, uint32_t& value);
  void attach();
  void detach();
  void writePattern();

  mutable std::mutex mutex_;
  PersonalityControlConfig config_;
  PciFunction& pci_;
  uint64_t fpgaWindow_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<uint32_t> controlWrites_;
  std::vector<uint32_t> resetWrites_;
  uint32_t abortPulses_ = 0;
  uint64_t resetReads_ = 0;
  uint64_t resetUntilNs_ = 0;
  uint64_t scratchWrites_ = 0;
  uint64_t scratchReads_ = 0;
  // HMB block state.
  std::vector<HmbWrite> hmbWrites_;
  uint32_t hmbRegs_[kHmbBlockSize / 4] = {};
  bool regionsEnabled_ = false;
  bool auxEnabled_ = false;
  uint32_t patternWrites_ = 0;
  uint32_t patternFaults_ = 0;
};

} // namespace board::fpga
