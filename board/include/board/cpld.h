// The board's configuration CPLD as the FPGA's private registers show it (bus 0x24140-0x2415B):
// a command port (0x144: command in bits 16-23, datum in bits 0-15), answers (0x14C: bit 31 valid,
// bits 0-15), its ready bit (0x150 bit 0), the DMA load control (0x154: bit 28 a load is active,
// bits 0-23 the words still to come) and the data format (0x158 bit 0).
//
// The words 0xFF/0xFFFF then 0xAA/0xAAAA make it ready; 0x09-0x0C answer at once with the halves of
// its version and oldest compatible version. During a load FIFO 61's stream feeds it (the DMA
// engine's consumer hook): it counts the words down and checks what arrives, a configuration
// bitstream in raw form with the image tag at the start of its frame data. Command 0x03 reloads the
// FPGA only after a complete, well-formed load; 0x30 warm-boots it from flash.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "board/pci_function.h"

namespace board {

class FpgaReload;

struct CpldConfig {
  uint32_t version = 0x16052712;
  uint32_t oldestCompatibleVersion = 0x14080615;
  bool neverReady = false;   // the start-up words never make it ready
  bool neverAnswers = false; // no answer is ever valid
  bool neverDrains = false;  // a load's words are never taken
};

// What the CPLD made of a load.
struct CpldLoad {
  uint32_t announcedWords = 0; // written to the load control
  bool formatSet = false;      // data format bit 0 when the first word came
  uint64_t receivedWords = 0;
  uint64_t overflowWords = 0;  // words beyond the announced count
  bool busWidthSeen = false;
  bool syncSeen = false;
  uint32_t frameWords = 0;     // announced by the frame-data packet
  uint64_t frameReceived = 0;
  bool tagValid = false;
  uint32_t tagVersion = 0;
  uint32_t tagOldestCompatibleVersion = 0;
  uint32_t tagSignature[4] = {};
  std::vector<uint32_t> tagLayout;
  bool desynchronised = false;
  uint64_t wordsAfterDesync = 0;
  uint64_t nonZeroAfterDesync = 0; // of those, words that are neither zero nor a no-op
  std::string problem;             // the first thing wrong with the stream, empty when none

  bool complete() const { return announcedWords != 0 && receivedWords == announcedWords && overflowWords == 0; }
  bool wellFormed() const {
    return complete() && formatSet && problem.empty() && syncSeen && tagValid && desynchronised;
  }
};

class Cpld final : public RegisterBlock {
public:
  // Bus addresses of its registers (the register window starts at BAR offset 0x10000).
  static constexpr uint32_t kBusBase = 0x24140;
  static constexpr uint32_t kOutput = 0x144, kReadData = 0x14C, kStatus = 0x150;
  static constexpr uint32_t kDmaControl = 0x154, kDataFormat = 0x158;
  static constexpr uint32_t kDmaActive = 1u << 28;
  static constexpr uint32_t kWordCountMask = 0x00FFFFFF;

  Cpld(PciFunction& pci, const CpldConfig& config, FpgaReload& reload);
  ~Cpld() override;
  Cpld(const Cpld&) = delete;
  Cpld& operator=(const Cpld&) = delete;

  bool read(uint64_t offset, unsigned width, uint32_t& value) override;
  bool write(uint64_t offset, unsigned width, uint32_t value) override;

  // FIFO 61's stream: how many of the bytes the CPLD takes.
  uint64_t consume(const uint8_t* bytes, uint64_t count);
  // What a reload does to the CPLD's view: no load under way (the last one's record stays, used up),
  // not ready until the start-up words come again.
  void reset();

  // ---- knobs ----
  void setVersions(uint32_t version, uint32_t oldestCompatibleVersion);
  void setNeverReady(bool never);
  void setNeverAnswers(bool never);
  void setNeverDrains(bool never);

  // ---- what happened ----
  std::vector<uint32_t> outputWrites() const; // every word written to the command port
  CpldLoad lastLoad() const;
  uint32_t loadsStarted() const;
  uint32_t reconfigureCommands() const;     // 0x03 received
  uint32_t reconfigurationsRefused() const; // 0x03 without a well-formed load
  bool ready() const;

private:
  void command(uint32_t word);
  void startLoad(uint32_t control);
  // One word of the stream, as the FPGA's configuration logic would parse it.
  void parseWord(uint32_t word);
  void fail(const std::string& problem);

  PciFunction& pci_;
  FpgaReload& reload_;
  mutable std::mutex mutex_;
  CpldConfig config_;
  bool ready_ = false;
  bool firstStartWord_ = false;
  uint32_t answer_ = 0; // bit 31 valid
  uint32_t dataFormat_ = 0;
  bool loading_ = false;
  uint32_t remaining_ = 0;
  CpldLoad load_;
  bool loadUsed_ = false;
  uint32_t loadsStarted_ = 0;
  uint32_t reconfigureCommands_ = 0;
  uint32_t refused_ = 0;
  std::vector<uint32_t> outputWrites_;
  // The parser.
  enum class Phase { Preamble, Packets, FrameData, Tag, Desynchronised };
  Phase phase_ = Phase::Preamble;
  uint8_t partial_[4] = {};
  unsigned partialCount_ = 0;
  uint32_t pendingRegister_ = 0;   // the register of the last type-1 packet
  uint32_t packetWordsLeft_ = 0;   // data words of the current type-1 packet
  uint32_t tagWords_ = 0;
};

} // namespace board
