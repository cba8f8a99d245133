// The registers a personality adds to the FPGA window besides its DMA FIFOs: the IRQ block and the
// signature register.
//
// IRQ block, at irqBase: +0 enable, +8 arm mask, +12 pending bits (write ones to clear). While the
// output is enabled and pending AND arm is not 0, the personality raises the FPGA interrupt request
// (bridge source 0x200) once each time that condition comes true.
//
// Signature register: four successive reads of the one offset give the four signature words; the
// fifth starts over, and so does a reload of the FPGA. A reload leaves no IRQ bit pending.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "board/fpga/dma_fifos.h"
#include "board/pci_function.h"

namespace board {

class Bridge;

namespace fpga {

// The value the driver treats as a signature that accepts any personality.
inline constexpr std::array<uint32_t, 4> kAcceptAnySignature = {0x9713ACCE, 0x97130A11, 0x9713ACCE, 0x97130A11};

struct PersonalityConfig {
  // Offsets in the FPGA window.
  uint32_t irqBase = 0x2000;
  uint32_t signatureOffset = 0x2010;
  std::array<uint32_t, 4> signature = {0x51C0FFEE, 0x00019713, 0x20240611, 0x0000D0A7};
  // Knob: the register reports the all-accepting signature instead.
  bool acceptAnySignature = false;
  std::vector<DmaFifoConfig> fifos = defaultDmaFifos();
  uint32_t loopbackDepth = 64 * 1024;
  // Knob: a FIFO's disable never shows in its status.
  bool fifoNeverReportsDisabled = false;
};

class PersonalityBlocks {
public:
  static constexpr uint32_t kEnable = 0x0, kArm = 0x8, kPending = 0xC;

  // Attaches the IRQ block and the signature register at fpgaWindow + their offsets in BAR 0.
  PersonalityBlocks(const PersonalityConfig& config, PciFunction& pci, uint64_t fpgaWindow, Bridge& bridge);
  ~PersonalityBlocks();
  PersonalityBlocks(const PersonalityBlocks&) = delete;
  PersonalityBlocks& operator=(const PersonalityBlocks&) = delete;

  // The personality raises IRQ bits (they stay pending until cleared). A request this raises reaches
  // the driver's interrupt routine on the calling thread (Bridge::raiseFpgaInterruptHere): call it
  // holding none of the driver's locks.
  void raiseIrqs(uint32_t bits);
  uint32_t pending() const;
  uint32_t armed() const;
  bool enabled() const;
  // Writes of the arm register and of the pending register (the acknowledges), in order.
  std::vector<uint32_t> armWrites() const;
  std::vector<uint32_t> acknowledges() const;
  // Interrupt requests raised so far.
  uint64_t requestsRaised() const;

  void setSignature(const std::array<uint32_t, 4>& words);
  void setAcceptAnySignature(bool accept);
  // The FPGA was reloaded: the signature sequence starts over and no IRQ bit is pending.
  void reload();
  // No IRQ bit pending (a test's or a fuzz input's fresh start); the request drops with them.
  void clearPending();
  // The signature sequence starts over (a fuzz input's fresh start: a read of the signature register
  // moves it on, so the runs of one input compared start at the same word).
  void restartSignature();

private:
  class Window;
  bool irqAccess(uint32_t offset, bool write, uint32_t& value);
  bool signatureRead(uint32_t& value);
  // Under the lock: true when the request condition has just come true.
  bool evaluate();

  mutable std::mutex mutex_;
  PciFunction& pci_;
  Bridge& bridge_;
  std::vector<std::unique_ptr<Window>> windows_;
  uint32_t enable_ = 0;
  uint32_t arm_ = 0;
  uint32_t pending_ = 0;
  bool asserted_ = false;
  std::vector<uint32_t> armWrites_;
  std::vector<uint32_t> acknowledges_;
  uint64_t raised_ = 0;
  std::array<uint32_t, 4> signature_;
  bool acceptAny_;
  uint32_t signatureIndex_ = 0;
};

} // namespace fpga
} // namespace board
