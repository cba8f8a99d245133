// The list engine of one FPGA subsystem: nine registers at the engine element's base. It reports
// its capabilities, takes list settings and the commit, initiate and abort strobes on its control
// register, and can run a list program (the words the driver compiled) against the element
// registers of its subsystem.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/fpga/instruction_engine.h"

namespace board::fpga {

// The element types under which the FPGA exposes a list engine (older images use 110).
inline constexpr uint16_t kListEngineUID = 2404;
inline constexpr uint16_t kLegacyListEngineUID = 110;

// What a list engine reports in its capability register.
struct ListEngineCapabilities {
  bool supported = true;
  uint8_t highestTrigger = 15; // 4 bits
  uint8_t highestEvent = 15;   // 4 bits
  uint8_t formatVersion = 1;
  uint8_t oldestCompatibleVersion = 0;
  uint8_t tickFactor = 0; // 0: the driver assumes its default
  uint64_t word() const;
};

class ListEngine : public RegisterDevice {
public:
  enum Register : uint64_t {
    kCapabilities = 0,
    kStatus = 1,
    kProgress = 2,
    kControl = 3,
    kSettings = 4,
    kWord5 = 5,
    kWord6 = 6,
    kDeviceStatus = 7,
    kDeviceStatusDetail = 8,
    kRegisterCount = 9,
  };
  enum ControlBit : uint64_t {
    kPreInitiate = 1u << 0,
    kInitiate = 1u << 1,
    kAbort = 1u << 2,
    kCommit = 1u << 3,
    kRunEnable = 1u << 4,
  };

  using Capabilities = ListEngineCapabilities;

  // Attaches itself to registers base .. base + 8 of the subsystem; detaches when destroyed.
  ListEngine(InstructionEngine& engine, uint8_t subsystem, uint64_t base, Capabilities capabilities = Capabilities());
  ~ListEngine() override;
  ListEngine(const ListEngine&) = delete;
  ListEngine& operator=(const ListEngine&) = delete;

  Outcome read(uint64_t offset) override;
  Outcome write(uint64_t offset, uint64_t data) override;

  uint8_t subsystem() const { return subsystem_; }
  uint64_t base() const { return base_; }
  void setCapabilityWord(uint64_t word) { registers_[kCapabilities] = word; }
  // When set, the done bit never follows an abort strobe.
  void setHangOnAbort(bool hang) { hangOnAbort_ = hang; }
  void setFifoUnderflow(bool underflow);
  // Register values as the engine holds them.
  uint64_t value(uint64_t reg) const { return reg < kRegisterCount ? registers_[reg] : 0; }
  // Every value written to the control register, in order.
  const std::vector<uint64_t>& controlWrites() const { return controlWrites_; }
  uint64_t commitCount() const { return commits_; }
  uint64_t initiateCount() const { return initiates_; }
  uint64_t abortCount() const { return aborts_; }
  // Programs run (run below): the only way a list reaches the registers on this board, as the
  // initiate strobe runs none.
  uint64_t runCount() const { return runs_; }
  bool running() const { return running_; }
  // The FPGA was loaded again: the list ends and the registers start over (capabilities kept).
  void reload();

  // What running a program did.
  struct RunResult {
    bool ok = true;       // the program was well formed and ran to its end
    std::string error;    // why it was not
    uint64_t blocks = 0;
    uint64_t instructions = 0; // block headers and fillers included
    uint64_t writes = 0;
    uint64_t waitTicks = 0;
    uint64_t pollTimeouts = 0; // polls whose bit did not have its value
    uint32_t failedChecks = 0; // bit i: the status check with index i failed
    std::vector<uint8_t> triggersWaited;
    std::vector<uint8_t> triggersReady;
    std::vector<uint8_t> eventsGenerated;
  };
  // Runs a list program against the element registers of this engine's subsystem (a bus element's
  // reach its endpoint's registers, bus_bridges.h): writes write, polls and status checks read and
  // compare one bit, waits count their ticks, trigger waits pass at once. Failed status checks land
  // in the device-status registers; the progress register follows the blocks; at the end the list
  // reports done.
  RunResult run(const uint64_t* words, uint64_t count);
  RunResult run(const std::vector<uint64_t>& words) { return run(words.data(), words.size()); }
  // Runs a program as one pass of the list that runs: its writes land as run's do, and the list
  // keeps running (it waits for its next trigger) until an abort or a reload ends it.
  RunResult play(const std::vector<uint64_t>& words);

private:
  void control(uint64_t data);

  InstructionEngine& engine_;
  uint8_t subsystem_;
  uint64_t base_;
  uint64_t registers_[kRegisterCount] = {};
  std::vector<uint64_t> controlWrites_;
  uint64_t commits_ = 0;
  uint64_t initiates_ = 0;
  uint64_t aborts_ = 0;
  uint64_t runs_ = 0;
  bool running_ = false;
  bool hangOnAbort_ = false;
};

// The list engines of a tree: one model for every list-engine element (kListEngineUID or
// kLegacyListEngineUID) at the element's subsystem and base, each reporting the capabilities
// given. They detach when destroyed. Callers hold the FPGA's lock while the driver runs.
class ListEngines {
public:
  explicit ListEngines(InstructionEngine& engine, const ListEngineCapabilities& capabilities = ListEngineCapabilities());
  ~ListEngines();
  ListEngines(const ListEngines&) = delete;
  ListEngines& operator=(const ListEngines&) = delete;

  // The list engine of the subsystem, or null.
  ListEngine* engine(uint8_t subsystem) const;
  const std::vector<std::unique_ptr<ListEngine>>& engines() const { return engines_; }
  // Every engine reports these capabilities from now on.
  void setCapabilities(const ListEngineCapabilities& capabilities);
  // The FPGA was loaded again: every list ends.
  void reload();

private:
  void attach(InstructionEngine& engine, const Element& element, const ListEngineCapabilities& capabilities);
  std::vector<std::unique_ptr<ListEngine>> engines_;
};

} // namespace board::fpga
