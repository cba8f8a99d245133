#include "board/fpga/engine_blocks.h"

#include <utility>

namespace board::fpga {

namespace {

// One waited-on bit: reads 0 until its count of reads has passed, then 1, or never.
struct BitCounter {
  const AwaitedBit* setting = nullptr;
  uint64_t reads = 0;
  bool armed = true;  // false until something starts the wait (a Zelk start pulse)

  bool next() {
    const bool up = armed && !setting->never && reads >= setting->readsBeforeSet;
    ++reads;
    return up;
  }
};

uint64_t withBit(uint64_t value, uint64_t bit, bool up) { return up ? value | bit : value & ~bit; }

// Two registers whose waited-on value the driver starts with a pulse: bit 0 written to the first register
// arms the wait and starts its count of reads again. Reads are the subclass's.
class PulseStarted : public RegisterDevice {
public:
  PulseStarted(InstructionEngine& engine, uint8_t subsystem, uint64_t first, const AwaitedBit& setting)
      : engine_(engine), subsystem_(subsystem), first_(first) {
    counter.setting = &setting;
    counter.armed = false;
    engine_.attachDevice(subsystem, first_, 2, this);
  }
  ~PulseStarted() override { engine_.attachDevice(subsystem_, first_, 2, nullptr); }
  Outcome write(uint64_t offset, uint64_t data) override {
    engine_.poke(subsystem_, first_ + offset, data);
    if (offset == 0 && (data & 1) != 0) {
      counter.armed = true;
      counter.reads = 0;
    }
    return Outcome{};
  }

  BitCounter counter;

protected:
  uint64_t held(uint64_t offset) const { return engine_.peek(subsystem_, first_ + offset); }

private:
  InstructionEngine& engine_;
  uint8_t subsystem_;
  uint64_t first_;
};

} // namespace

// The classes EngineBlocks declares hold this file's counter and derive from its pulse-started pair.
// Only this file defines them, so the warning that a class of external linkage uses a type of an
// anonymous namespace (raised once the file is compiled as part of a batch) does not apply here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

// A register one bit of which the driver waits on; the other bits are what the register holds.
class EngineBlocks::Awaited : public RegisterDevice {
public:
  Awaited(InstructionEngine& engine, uint8_t subsystem, uint64_t address, uint64_t bit, const AwaitedBit& setting)
      : engine_(engine), subsystem_(subsystem), address_(address), bit_(bit) {
    counter.setting = &setting;
    engine_.attachDevice(subsystem, address, 1, this);
  }
  ~Awaited() override { engine_.attachDevice(subsystem_, address_, 1, nullptr); }
  Outcome read(uint64_t) override { return Outcome{false, withBit(engine_.peek(subsystem_, address_), bit_, counter.next())}; }
  Outcome write(uint64_t, uint64_t data) override {
    engine_.poke(subsystem_, address_, data);
    return Outcome{};
  }
  const AwaitedBit* setting() const { return counter.setting; }

  BitCounter counter;

private:
  InstructionEngine& engine_;
  uint8_t subsystem_;
  uint64_t address_;
  uint64_t bit_;
};

// Registers 4 and 5 of a Zelk generator: a start pulse (bit 0 written to register 4) begins the
// coarse adjustment, whose done bit (register 5, bit 0) comes up after its count of reads.
class EngineBlocks::ZelkGenerator : public PulseStarted {
public:
  ZelkGenerator(InstructionEngine& engine, uint8_t subsystem, uint64_t base, const AwaitedBit& setting)
      : PulseStarted(engine, subsystem, base + kZelkAdjustStart, setting) {}
  Outcome read(uint64_t offset) override {
    const uint64_t value = held(offset);
    if (offset == 0) return Outcome{false, value};
    return Outcome{false, withBit(value, 1, counter.next())};
  }
};

// Register 0 of the aux-bus control block: the bus is there (bit 0) and the accessory window's first
// instruction index (bits 16-31). Writes are dropped.
class EngineBlocks::AuxBusControl : public RegisterDevice {
public:
  AuxBusControl(InstructionEngine& engine, uint8_t subsystem, uint64_t base, const EngineBlocksConfig& config)
      : engine_(engine), subsystem_(subsystem), base_(base), config_(config) {
    engine_.attachDevice(subsystem, base + kAuxBusStatus, 1, this);
  }
  ~AuxBusControl() override { engine_.attachDevice(subsystem_, base_ + kAuxBusStatus, 1, nullptr); }
  Outcome read(uint64_t) override {
    return Outcome{false, (config_.auxBusPresent ? 1u : 0u) | (uint64_t{config_.accessoryWindowBase} << 16)};
  }
  Outcome write(uint64_t, uint64_t) override { return Outcome{}; }

private:
  InstructionEngine& engine_;
  uint8_t subsystem_;
  uint64_t base_;
  const EngineBlocksConfig& config_;
};

// Registers 1 and 2 of a fine time-to-digital converter: an enable pulse (bit 0 written to register
// 1) starts a measurement, whose done value (1 in register 2's low 32 bits) comes after its count of
// reads.
class EngineBlocks::Ftdc : public PulseStarted {
public:
  Ftdc(InstructionEngine& engine, uint8_t subsystem, uint64_t base, const AwaitedBit& setting)
      : PulseStarted(engine, subsystem, base + kFtdcEnable, setting) {}
  Outcome read(uint64_t offset) override {
    const uint64_t value = held(offset);
    if (offset == 0 || !counter.next()) return Outcome{false, value};
    return Outcome{false, (value & ~uint64_t{0xFFFFFFFF}) | 1};
  }
};

#pragma GCC diagnostic pop

EngineBlocks::EngineBlocks(InstructionEngine& engine, const EngineBlocksConfig& config) : engine_(engine), config_(config) {
  attach(engine.tree());
  placePresets(engine.tree());
  placeAccessoryIdentity();
}

void EngineBlocks::reload() {
  placePresets(engine_.tree());
  placeAccessoryIdentity();
}

void EngineBlocks::placePresets(const Element& element) {
  const EngineBlocksConfig::EnginePresets& p = config_.enginePresets;
  if (element.uid == 2402) {
    const std::pair<uint64_t, uint64_t> presets[] = {
        {70, p.generationDone}, {34, p.generationDspStatus}, {38, p.generationDataDelayLimit},
        {71, p.generationDelays}, {99, p.generationP2PStatus}, {100, p.generationEndpointLevels},
        {101, p.generationEndpointCounts}, {113, p.generationUserStatus}};
    for (const auto& [offset, value] : presets) engine_.poke(element.subsystem, element.baseOffset + offset, value);
  } else if (element.uid == 2403) {
    const std::pair<uint64_t, uint64_t> presets[] = {
        {37, p.acquisitionDone}, {72, p.acquisitionDspStatus}, {38, p.acquisitionDelays},
        {98, p.acquisitionOverflow}, {99, p.acquisitionEndpointSize}, {100, p.acquisitionEndpointSamples},
        {101, p.acquisitionSamplesTransferred}};
    for (const auto& [offset, value] : presets) engine_.poke(element.subsystem, element.baseOffset + offset, value);
  }
  for (const Element& child : element.children) placePresets(child);
}

void EngineBlocks::placeAccessoryIdentity() {
  for (const auto& [subsystem, base] : auxBlocks_)
    engine_.poke(subsystem, base + config_.accessoryWindowBase + kAccessoryWindowIndex, config_.accessoryIdentity);
}


EngineBlocks::~EngineBlocks() = default;

void EngineBlocks::attach(const Element& element) {
  const uint8_t subsystem = element.subsystem;
  const uint64_t base = element.baseOffset;
  switch (element.uid) {
  case 2402: {  // generation engine registers
    awaited_.push_back(std::make_unique<Awaited>(engine_, subsystem, base + kGenerationP2PStatus, uint64_t{1} << 1,
                                                 config_.generationP2PFifoEmpty));
    awaited_.push_back(std::make_unique<Awaited>(engine_, subsystem, base + kGenerationUserStatus, uint64_t{1} << 9,
                                                 config_.generationUserFifoEmpty));
    awaited_.push_back(std::make_unique<Awaited>(engine_, subsystem, base + kGenerationMessage3Flag, 1,
                                                 config_.generationMessage3));
    awaited_.push_back(std::make_unique<Awaited>(engine_, subsystem, base + kGenerationMessage7Flag, 1,
                                                 config_.generationMessage7));
    break;
  }
  case 2403: {  // acquisition engine registers
    awaited_.push_back(std::make_unique<Awaited>(engine_, subsystem, base + kAcquisitionMessage3Flag, 1,
                                                 config_.acquisitionMessage3));
    awaited_.push_back(std::make_unique<Awaited>(engine_, subsystem, base + kAcquisitionMessage7Flag, 1,
                                                 config_.acquisitionMessage7));
    break;
  }
  case 1680:  // timer blocks of the generation and acquisition engines
  case 2613:  // and of the third engine
    for (uint64_t timer : kTimerSettlingBases)
      awaited_.push_back(std::make_unique<Awaited>(engine_, subsystem, base + timer + kIsSettledRegister, 1, config_.settled));
    for (uint64_t pll : kTimerPllBases)
      awaited_.push_back(std::make_unique<Awaited>(engine_, subsystem, base + pll + kIsSettledRegister, 1, config_.settled));
    break;
  case 701:  // Zelk generator
    zelk_.push_back(std::make_unique<ZelkGenerator>(engine_, subsystem, base, config_.coarseZelkAdjustDone));
    break;
  case 2701:  // aux-bus control
    auxBus_.push_back(std::make_unique<AuxBusControl>(engine_, subsystem, base, config_));
    awaited_.push_back(std::make_unique<Awaited>(engine_, subsystem, base + kAuxVoltageReady, 1, config_.auxVoltageReady));
    awaited_.push_back(std::make_unique<Awaited>(engine_, subsystem, base + kAuxLinked, uint64_t{1} << 1, config_.auxLinked));
    auxBlocks_.push_back({subsystem, base});
    break;
  case 108:  // fine time-to-digital converter
    ftdc_.push_back(std::make_unique<Ftdc>(engine_, subsystem, base, config_.ftdcMeasurementDone));
    break;
  default:
    break;
  }
  for (const Element& child : element.children) attach(child);
}

namespace {

template <class Devices>
void restart(Devices& devices, const AwaitedBit* setting) {
  for (auto& device : devices) {
    if (device->counter.setting == setting) device->counter.reads = 0;
  }
}

} // namespace

void EngineBlocks::setGenerationP2PFifoEmpty(const AwaitedBit& bit) {
  config_.generationP2PFifoEmpty = bit;
  restart(awaited_, &config_.generationP2PFifoEmpty);
}

void EngineBlocks::setGenerationUserFifoEmpty(const AwaitedBit& bit) {
  config_.generationUserFifoEmpty = bit;
  restart(awaited_, &config_.generationUserFifoEmpty);
}

void EngineBlocks::setSettled(const AwaitedBit& bit) {
  config_.settled = bit;
  restart(awaited_, &config_.settled);
}

void EngineBlocks::setCoarseZelkAdjustDone(const AwaitedBit& bit) {
  config_.coarseZelkAdjustDone = bit;
  restart(zelk_, &config_.coarseZelkAdjustDone);
}

void EngineBlocks::setAuxBus(bool present, uint16_t accessoryWindowBase) {
  config_.auxBusPresent = present;
  config_.accessoryWindowBase = accessoryWindowBase;
  placeAccessoryIdentity();
}

void EngineBlocks::setMessageWait(MessageWait wait, const AwaitedBit& bit) {
  AwaitedBit* setting = &config_.generationMessage3;
  switch (wait) {
  case MessageWait::kGeneration3: setting = &config_.generationMessage3; break;
  case MessageWait::kGeneration7: setting = &config_.generationMessage7; break;
  case MessageWait::kAcquisition3: setting = &config_.acquisitionMessage3; break;
  case MessageWait::kAcquisition7: setting = &config_.acquisitionMessage7; break;
  }
  *setting = bit;
  restart(awaited_, setting);
}

uint64_t EngineBlocks::awaitedReads() const {
  uint64_t reads = 0;
  for (const auto& device : awaited_) reads += device->counter.reads;
  for (const auto& device : zelk_) reads += device->counter.reads;
  for (const auto& device : ftdc_) reads += device->counter.reads;
  return reads;
}

void EngineBlocks::setFtdcMeasurementDone(const AwaitedBit& bit) {
  config_.ftdcMeasurementDone = bit;
  restart(ftdc_, &config_.ftdcMeasurementDone);
}

void EngineBlocks::setAuxVoltageReady(const AwaitedBit& bit) {
  config_.auxVoltageReady = bit;
  restart(awaited_, &config_.auxVoltageReady);
}

void EngineBlocks::setAuxLinked(const AwaitedBit& bit) {
  config_.auxLinked = bit;
  restart(awaited_, &config_.auxLinked);
}

void EngineBlocks::setAccessoryIdentity(uint32_t identity) {
  config_.accessoryIdentity = identity;
  placeAccessoryIdentity();
}

} // namespace board::fpga
