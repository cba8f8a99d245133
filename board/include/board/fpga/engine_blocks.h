// The engine blocks of the instrument FPGA as their register maps see them. Their registers keep
// what is written and tests preset the read sides (InstructionEngine::poke); what differs are the
// bits the driver waits on, which come up after a number of reads, and the aux-bus control block,
// which reports the bus and where the accessory's window begins.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "board/fpga/instruction_engine.h"

namespace board::fpga {

// A status bit the driver polls: it reads 0 for the first readsBeforeSet reads and 1 from then on,
// or never comes up.
struct AwaitedBit {
  uint32_t readsBeforeSet = 0;
  bool never = false;
};

struct EngineBlocksConfig {
  // Generation register 99 bit 1 (peer-to-peer FIFO empty) and register 113 bit 9 (user FIFO empty).
  AwaitedBit generationP2PFifoEmpty;
  AwaitedBit generationUserFifoEmpty;
  // Register 1 bit 0 (settled) of every settling timer and PLL counter of every timer block.
  AwaitedBit settled;
  // Zelk generator register 5 bit 0 (coarse adjustment done), counted from each start pulse (bit 0
  // written to register 4); before the first pulse it reads 0.
  AwaitedBit coarseZelkAdjustDone;
  // Aux-bus control register 0: bit 0 (the bus is there) and the instruction index at which the
  // accessory's register window begins (bits 16-31).
  bool auxBusPresent = true;
  uint16_t accessoryWindowBase = 0x100;

  // The engine register blocks as the data-path, peer-to-peer and user-generation controls see
  // them. Message waits: bit 0 of generation registers 33 and 49 and of acquisition registers 71
  // and 49.
  AwaitedBit generationMessage3;
  AwaitedBit generationMessage7;
  AwaitedBit acquisitionMessage3;
  AwaitedBit acquisitionMessage7;
  // What the read sides hold after reset (register numbers in the block).
  struct EnginePresets {
    uint64_t generationDone = 1;              // 70, bit 0
    uint64_t generationDspStatus = 0;         // 34, bit 0
    uint64_t generationDataDelayLimit = 99;   // 38, bits 0-15: coarse steps
    uint64_t generationDelays = 0x0000002A00000010;  // 71: routing bits 0-15, PFI0 bits 32-47
    uint64_t generationP2PStatus = 0;         // 99 (bit 1 is the FIFO-empty wait above)
    uint64_t generationEndpointLevels = 0x0000000400001000;  // 100: size, sample quantum
    uint64_t generationEndpointCounts = 0x0000100000000800;  // 101: space now, most space
    uint64_t generationUserStatus = 1;        // 113: bit 0 user generation available
    uint64_t acquisitionDone = 1;             // 37, bit 0
    uint64_t acquisitionDspStatus = 0;        // 72, bits 0-2
    uint64_t acquisitionDelays = 0x0030000000180000;  // 38: routing bits 16-31, PFI0 bits 48-63
    uint64_t acquisitionOverflow = 0;         // 98
    uint64_t acquisitionEndpointSize = 0x1000;  // 99
    uint64_t acquisitionEndpointSamples = 0;  // 100: samples now, most samples
    uint64_t acquisitionSamplesTransferred = 0;  // 101
  } enginePresets;
  // Engine element controls.
  // FTDC register 2 reads 1 in its low 32 bits this many reads after each enable pulse (bit 0
  // written to register 1); before the first pulse, and while it waits, it reads what it holds.
  AwaitedBit ftdcMeasurementDone;
  // Aux-bus control register 6 bit 0 (voltage ready) and register 4 bit 1 (linked).
  AwaitedBit auxVoltageReady;
  AwaitedBit auxLinked;
  // What the accessory answers at its window address 0.
  uint32_t accessoryIdentity = 0xFEEF11F9;
};

// Where the waited-on bits lie: instruction indices inside their blocks.
inline constexpr uint64_t kGenerationP2PStatus = 99;
inline constexpr uint64_t kGenerationUserStatus = 113;
inline constexpr uint64_t kTimerSettlingBases[] = {16, 32, 96, 160, 224, 288, 352, 416, 480};
inline constexpr uint64_t kTimerPllBases[] = {48, 112};
inline constexpr uint64_t kIsSettledRegister = 1;
inline constexpr uint64_t kZelkAdjustStart = 4;
inline constexpr uint64_t kZelkAdjustDone = 5;
inline constexpr uint64_t kAuxBusStatus = 0;
inline constexpr uint64_t kGenerationMessage3Flag = 33;
inline constexpr uint64_t kGenerationMessage7Flag = 49;
inline constexpr uint64_t kAcquisitionMessage3Flag = 71;
inline constexpr uint64_t kAcquisitionMessage7Flag = 49;

// The message waits a test sets.
enum class MessageWait { kGeneration3, kGeneration7, kAcquisition3, kAcquisition7 };

inline constexpr uint64_t kFtdcEnable = 1;
inline constexpr uint64_t kFtdcDone = 2;
inline constexpr uint64_t kAuxLinked = 4;
inline constexpr uint64_t kAuxVoltageReady = 6;
// The accessory's window starts kAccessoryWindowIndex indices above the window base.
inline constexpr uint64_t kAccessoryWindowIndex = 0x3000 / 4;

// The models of the engine blocks of a tree: attached to every generation and acquisition register
// block (2402, 2403; their presets are written when attached), timer block (1680, 2613), Zelk
// generator (701), fine time-to-digital converter (108) and aux-bus control block (2701) the
// engine's tree holds. They detach when destroyed. Callers hold the FPGA's lock while the driver
// runs.
class EngineBlocks {
public:
  EngineBlocks(InstructionEngine& engine, const EngineBlocksConfig& config = EngineBlocksConfig{});
  ~EngineBlocks();
  EngineBlocks(const EngineBlocks&) = delete;
  EngineBlocks& operator=(const EngineBlocks&) = delete;

  // A new setting starts its read count afresh.
  void setGenerationP2PFifoEmpty(const AwaitedBit& bit);
  void setGenerationUserFifoEmpty(const AwaitedBit& bit);
  void setSettled(const AwaitedBit& bit);
  void setCoarseZelkAdjustDone(const AwaitedBit& bit);
  void setAuxBus(bool present, uint16_t accessoryWindowBase);
  void setMessageWait(MessageWait wait, const AwaitedBit& bit);
  void setFtdcMeasurementDone(const AwaitedBit& bit);
  void setAuxVoltageReady(const AwaitedBit& bit);
  void setAuxLinked(const AwaitedBit& bit);
  // Written at the accessory's window address 0 (also after setAuxBus moves the window).
  void setAccessoryIdentity(uint32_t identity);
  const EngineBlocksConfig& config() const { return config_; }

  // After the engine's registers took their power-on values: the register blocks' read sides and
  // the accessory's identity are placed again.
  void reload();

  // Reads the waited-on registers took so far (all of one kind together).
  uint64_t awaitedReads() const;

private:
  class Awaited;
  class ZelkGenerator;
  class AuxBusControl;
  class Ftdc;
  void placeAccessoryIdentity();
  // The read sides of the generation and acquisition register blocks of element and below.
  void placePresets(const Element& element);

  void attach(const Element& element);

  InstructionEngine& engine_;
  EngineBlocksConfig config_;
  std::vector<std::unique_ptr<Awaited>> awaited_;
  std::vector<std::unique_ptr<ZelkGenerator>> zelk_;
  std::vector<std::unique_ptr<AuxBusControl>> auxBus_;
  std::vector<std::unique_ptr<Ftdc>> ftdc_;
  std::vector<std::pair<uint8_t, uint64_t>> auxBlocks_;  // subsystem and base of each aux-bus control
};

} // namespace board::fpga
