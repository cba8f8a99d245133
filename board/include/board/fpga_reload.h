// What happens to the board when the FPGA reloads (the CPLD's command 0x03 after a load, its 0x30,
// or a read of the warm-boot go register): the FPGA leaves the PCI Express bus, and its
// configuration space reads all ones for a while (1500 ms by default) before it answers with the
// subsystem ID again. Coming back, the soft bridge has lost its configuration: its control
// registers, the DMA channel blocks and the interrupt controller are at their power-on values, as
// are the core-baseband scratch register and the interrupt-status register; the flash window is
// gone (0xC0 and 0xE0 read 0) until the driver places it again; and the configuration space is as
// the board left the factory. The FPGA's version registers then
// report what the loaded image's tag says (a flash image without a tag: the board's own pair).
//
// Also here, because a reload resets them: the bridge's control registers the driver configures
// (0x00 identity, 0x58 state, 0x90, 0xA4, 0x100, 0x104, 0x184), the warm-boot registers of the
// private block (0x100 start address in 16-bit words, 0x104 timer, 0x108 go on read) and the FPGA's
// interrupt-status register (bus 0x20: bits 0, 4, 8, 12, 16, write 1 to clear) where a shutdown
// shows its cause.
//
// The reload completes when someone looks after its time has passed (a configuration access, a
// bridge state read); nothing runs on a thread of its own. Completing, it tells its listener what
// the loaded image's tag says of the personality (its signature and layout words), or that the
// image carried no tag.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/identity_registers.h"
#include "board/pci_function.h"

namespace board {

class Bridge;
class Cpld;
class DmaEngine;
class NorFlash;

struct ReloadConfig {
  uint32_t absentMs = 1500;   // how long the configuration space reads all ones
  bool neverReturns = false;  // it never answers again
  bool keepsScratch = false;  // the core-baseband scratch register survives (a reload that did not happen)
  bool wrongIdentity = false; // the bridge's identity register reads 0xC0107AD1 afterwards
};

// A warm boot as the private block's registers asked for it.
struct WarmBoot {
  uint32_t timer = 0;          // 0x104 when the go register was read
  uint32_t startAddress = 0;   // 0x100: 16-bit words
  uint32_t flashAddress = 0;   // the byte address: twice the start address
  bool imageFound = false;     // a raw-form bitstream lies there: the FPGA reloaded
};

// What a loaded image's tag says of the personality.
struct TagPersonality {
  std::array<uint32_t, 4> signature{};
  std::vector<uint32_t> layout;
};

class FpgaReload {
public:
  static constexpr uint32_t kIdentityValue = 0xC0107AD0;
  static constexpr uint32_t kWrongIdentityValue = 0xC0107AD1;
  static constexpr uint32_t kBridgeReadyState = 1;
  // Bus addresses (the register window starts at BAR offset 0x10000).
  static constexpr uint32_t kInterruptStatusBus = 0x20;
  static constexpr uint32_t kScratchBus = 0x1000C;
  static constexpr uint32_t kPrivateBlockBus = 0x24000;
  // Power-on value of the bridge's link control register (0xA4).
  static constexpr uint32_t kLinkControlPowerOn = 0x00000010;

  FpgaReload(PciFunction& pci, Bridge& bridge, DmaEngine& dma, IdentityRegisters& identities, NorFlash& flash,
             const ReloadConfig& config, uint32_t powerOnVersion, uint32_t powerOnOldestCompatibleVersion);
  ~FpgaReload();
  FpgaReload(const FpgaReload&) = delete;
  FpgaReload& operator=(const FpgaReload&) = delete;

  // The CPLD whose state a reload resets.
  void setCpld(Cpld* cpld);

  // The FPGA leaves the bus now and comes back with the given version pair (and, from a tagged
  // image, its personality).
  void begin(uint32_t version, uint32_t oldestCompatibleVersion, const std::string& cause,
             const TagPersonality* personality = nullptr);
  // Told of every completed reload, under the reload's lock: the tag's personality, or null.
  void setPersonalityListener(std::function<void(const TagPersonality*)> listener);
  // Warm-boots from the flash at a byte address: a reload when a raw-form image lies there.
  void warmBoot(uint32_t flashAddress);
  // The same from the start address the warm-boot register holds (the CPLD's command 0x30).
  void warmBootFromRegisters();
  // Completes a reload whose time has passed; true while the FPGA is off the bus.
  bool absent();

  // A shutdown: sets the cause bits (0x10 and or 0x01) in the interrupt-status register and raises
  // the bridge's shutdown source once.
  void injectShutdown(uint32_t causes);

  // ---- knobs ----
  void setAbsentMs(uint32_t ms);
  void setNeverReturns(bool never);
  void setKeepsScratch(bool keeps);
  void setWrongIdentity(bool wrong);
  // The bridge state (0x58 bits 0-1) the board reports from now on.
  void setBridgeState(uint32_t state);
  void setBridgeIdentity(uint32_t value);

  // ---- what happened ----
  uint32_t reloads() const;          // completed
  uint32_t reloadsStarted() const;
  bool inProgress() const;
  std::string lastCause() const;
  std::vector<WarmBoot> warmBoots() const;
  uint32_t interruptStatus() const;
  // Reloads that found a cause still set in the interrupt-status register (no one had cleared it):
  // the shutdown it showed is gone with the image it shut down.
  uint32_t causesWiped() const;
  uint32_t bridgeRegister(uint32_t offset) const; // 0x90, 0xA4, 0x100, 0x104, 0x184 as last written
  // Writes that reached the link control register (0xA4, which also carries the peer-to-peer
  // setting), in order.
  std::vector<uint32_t> linkControlWrites() const;
  void clearLinkControlWrites();
  uint32_t fpgaVersion() const;
  uint32_t fpgaOldestCompatibleVersion() const;

private:
  class BridgeControl;
  class WarmBootRegisters;
  class InterruptStatus;

  void completeLocked();
  bool flashImageAt(uint32_t address, uint32_t& version, uint32_t& oldest) const;

  PciFunction& pci_;
  Bridge& bridge_;
  DmaEngine& dma_;
  IdentityRegisters& identities_;
  NorFlash& flash_;
  Cpld* cpld_ = nullptr;
  mutable std::recursive_mutex mutex_;
  ReloadConfig config_;
  uint32_t powerOnVersion_;
  uint32_t powerOnOldest_;
  uint32_t version_;
  uint32_t oldest_;
  bool inProgress_ = false;
  uint64_t backAtNs_ = 0;
  uint32_t pendingVersion_ = 0;
  uint32_t pendingOldest_ = 0;
  bool pendingHasPersonality_ = false;
  TagPersonality pendingPersonality_;
  std::function<void(const TagPersonality*)> personalityListener_;
  std::string cause_;
  uint32_t started_ = 0;
  uint32_t completed_ = 0;
  uint32_t causesWiped_ = 0;
  std::vector<WarmBoot> warmBoots_;
  std::vector<uint32_t> linkControlWrites_;
  std::unique_ptr<BridgeControl> bridgeControl_;
  std::unique_ptr<WarmBootRegisters> warmBootRegisters_;
  std::unique_ptr<InterruptStatus> interruptStatus_;
};

} // namespace board
