// The simulated PCI Express bridge at the bottom of BAR 0: identity and geometry registers, the
// paged window onto the board's NOR flash and the interrupt controller with its queue of source
// words. The DMA channel blocks inside its window belong to the DMA engine (dma_engine.h), which
// queues its channel events here.
//
// The window: register 0xC0 places it (bits 8-31 its BAR offset, bit 7 enable, bits 0-4 log2 of its
// size; 0x808F at power-up: 32 KiB at BAR 0x8000) and register 0xE0 selects the flash byte address
// its first byte shows (bits 8-31). The bridge's internal address space is the flash: the
// capability records lie in the flash's first block. In array mode the window's BAR memory holds
// the array bytes as well, so 64-bit loads (which bypass the bridge) see them.
//
// The platform layer passes the bridge every 8-, 16- and 32-bit access to BAR 0 below
// kRegisterSpace (read and write) that no model attached ahead of it takes.
//
// Interrupts: a source word waits in the queue until the driver reads it from 0x68. While words
// are queued and the output is enabled, a board thread calls the interrupt routine the driver
// reserved (through the sink the board gives), once: the bridge signals again only after the
// output is enabled anew (the acknowledge, 0x80000000 to 0x5C).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "board/pci_function.h"

namespace board {

struct BoardConfig;
class NorFlash;

class Bridge final : public RegisterBlock {
public:
  // Register window.
  static constexpr uint64_t kRegisterSpace = 0x10000;
  static constexpr uint32_t kIdentityValue = 0xC0107AD0;
  static constexpr uint32_t kReadyState = 1;

  static constexpr uint32_t kIdentity = 0x00;
  static constexpr uint32_t kFpgaVersion = 0x04;
  static constexpr uint32_t kDiagnostic = 0xA10;
  static constexpr uint32_t kGeometry = 0x0C;
  static constexpr uint32_t kFirstChannelBlockRegister = 0x1C;
  static constexpr uint32_t kBridgeState = 0x58;
  static constexpr uint32_t kInterruptControl = 0x5C;
  static constexpr uint32_t kInterruptStatus = 0x60;
  static constexpr uint32_t kInterruptQueue = 0x68;
  static constexpr uint32_t kWindowControl = 0xC0;
  static constexpr uint32_t kWindowBase = 0xE0;

  // The flash window at power-up: 32 KiB at BAR 0 offset 0x8000, enabled.
  static constexpr uint32_t kWindowOffset = 0x8000;
  static constexpr uint32_t kWindowBits = 15;
  static constexpr uint32_t kWindowEnable = 0x80;
  static constexpr uint32_t kWindowPowerOn = kWindowOffset | kWindowEnable | kWindowBits;
  static constexpr uint32_t kWindowPageMask = 0xFFFFFF00u;

  // The register that holds the geographic address (16 bits: chassis in 8-15, slot in 3-7), read
  // in direct mode.
  static constexpr uint32_t kGeographicRegister = 0x400;
  // Where the factory image keeps the device-specific capability record in the bridge's internal
  // address space (the flash): header, byte count at +4, the bytes from +8.
  static constexpr uint32_t kDeviceSpecificRecord = 0xC0;

  // Source words.
  static constexpr uint32_t kSourceFpgaIrq = 0x200;
  static constexpr uint32_t kSourceShutdown = 0x800;
  static constexpr uint32_t kSourceDma = 0x10000000;
  static constexpr uint32_t kSourceMore = 0x40000000;

  // The flash must outlive the bridge.
  Bridge(const BoardConfig& config, NorFlash& flash);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The BAR 0 memory (at least kRegisterSpace bytes); registers the bridge does not answer itself
  // live there.
  void attachBar(uint8_t* bar0, uint64_t size);
  // How the bridge raises the function's interrupt: calls the reserved routine, true when claimed.
  void setInterruptSink(std::function<bool()> sink);

  // BAR 0 accesses below kRegisterSpace. True when the bridge answered (value set for a read);
  // false lets the access reach the BAR memory.
  bool read(uint64_t offset, unsigned width, uint32_t& value) override;
  bool write(uint64_t offset, unsigned width, uint32_t value) override;

  // ---- interrupt sources ----
  void raiseFpgaInterrupt();
  // The same for a stimulus from outside the driver (a test, a benchmark): when no interrupt is
  // outstanding the interrupt routine runs at once on the calling thread, which must hold none of
  // the driver's locks; otherwise the board thread signals the word as usual.
  void raiseFpgaInterruptHere();
  void raiseShutdown();
  void raiseDmaEvent(uint32_t channel, uint32_t eventBits);
  // Queues a word as it stands (all ones reads as a bridge that stopped answering).
  void queueSourceWord(uint32_t word);
  // With automatic "more" (the default), a word read while others wait carries bit 30.
  void setAutomaticMore(bool automatic);
  // Holds the interrupt output back (words queue up) until released.
  void holdInterrupts(bool hold);
  // The diagnostic word at kDiagnostic (BoardConfig::diagnosticWord until changed).
  void setDiagnosticWord(uint32_t word);
  // The FPGA version at kFpgaVersion (BoardConfig::fpgaVersion until an FPGA reload brings another).
  void setFpgaVersion(uint32_t version);
  // A bridge that no longer answers: every read of its registers gives all ones.
  void setGone(bool gone);
  // Waits (real time, bounded) until the queue is empty and no interrupt is outstanding.
  bool waitUntilQuiet(uint32_t timeoutMs = 5000);

  // ---- what the driver did ----
  std::vector<uint32_t> interruptControlWrites() const;
  void clearInterruptControlWrites();
  bool outputEnabled() const;
  // Enabled sources as control-word enable bits (bits 9, 11, 27, 29).
  uint32_t sourceEnables() const;
  size_t queuedWords() const;
  uint64_t interruptsSignalled() const;
  uint64_t interruptsClaimed() const;
  uint64_t queueReads() const;
  uint64_t wordsDropped() const;

  // ---- flash window ----
  uint32_t windowControl() const;
  uint32_t windowBase() const;
  // What an FPGA reload does to the window: both registers 0, the window gone.
  void resetWindow();
  // What an FPGA reload does to the interrupt controller: no source enabled, the output off, no
  // word queued or outstanding.
  void resetInterruptController();
  // Writes of the window base register.
  uint64_t windowBaseWrites() const;
  // The reads through the window since the last clear (the first kWindowReadsKept of them): flash
  // address and width.
  static constexpr size_t kWindowReadsKept = 65536;
  struct WindowRead {
    uint32_t address;
    unsigned width;
    bool operator==(const WindowRead& other) const { return address == other.address && width == other.width; }
  };
  std::vector<WindowRead> windowReads() const;
  void clearWindowReads();

private:
  // The flash address a BAR offset shows, when the offset lies in the enabled window.
  bool windowAddress(uint64_t offset, unsigned width, uint32_t& address) const;
  // Brings the window's BAR memory up to date with what the flash shows.
  void refreshWindowMemory();
  void interruptControlWritten(uint32_t value);
  bool sourceEnabled(uint32_t word) const;
  bool shouldSignal() const;
  // With the lock held and shouldSignal true: calls the sink without the lock; the lock is held again
  // on return.
  void deliver(std::unique_lock<std::mutex>& lock);
  bool worthWaking() const;
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool stopping_ = false;

  uint8_t* bar_ = nullptr;
  uint64_t barSize_ = 0;
  std::function<bool()> sink_;

  // Interrupt controller.
  std::deque<uint32_t> queue_;
  bool automaticMore_ = true;
  bool held_ = false;
  bool outputEnabled_ = false;
  uint32_t enables_ = 0;
  bool outstanding_ = false; // signalled and not yet acknowledged
  bool signalling_ = false;  // the sink is running
  uint32_t quietWaiters_ = 0;
  std::vector<uint32_t> controlWrites_;
  uint64_t signalled_ = 0;
  uint64_t claimed_ = 0;
  uint64_t queueReads_ = 0;
  uint64_t dropped_ = 0;

  // Flash window, and what its BAR memory was last filled with.
  NorFlash& flash_;
  uint16_t geographic_;
  uint32_t fpgaVersion_;
  uint32_t diagnosticWord_;
  uint32_t windowControl_ = kWindowPowerOn;
  uint32_t windowBase_ = 0;
  struct Shown {
    bool valid = false;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t base = 0;
    uint64_t changes = 0;
  } shown_;
  uint64_t windowBaseWrites_ = 0;
  std::vector<WindowRead> windowReads_;
  bool gone_ = false;

  uint32_t geometry_;
  uint32_t firstChannelBlock_;
};

} // namespace board
