// Instruction-framework register maps on a recording store: a context of one flat element (its
// subsystem and base offset) and an instruction target that runs every instruction on a recording
// core, as a 64-bit read or write at the instruction's address. With them an instruction-framework
// map goes through the table-driven checks of support/regmap_checks.h, and a test sees each
// instruction a map sends (address and data) and can fail the ones it chooses.
#pragma once

#include <cstdint>
#include <new>

#include "register_access/ifw/instruction_target_mxrm.h"
#include "support/recording_accessor.h"
#include "support/regmap_checks.h"

namespace qxtest {

// One element of a subsystem: instruction address = base offset + offset. It has no children.
class FlatContext : public qxifw::ContextInterface {
public:
  explicit FlatContext(uint8_t subsystem = 0, uint64_t baseOffset = 0) : subsystem_(subsystem), base_(baseOffset) {}
  qxifw::ReadInstruction contextualizeRead(uint64_t offset, qxifw::tStatus&) const override {
    return {subsystem_, base_ + offset};
  }
  qxifw::WriteInstruction contextualizeWrite(uint64_t offset, uint64_t data, qxifw::tStatus&) const override {
    return {subsystem_, base_ + offset, data};
  }
  qxifw::ContextInfo getInfo(qxifw::tStatus&) const override { return {0, 0, 1, 1}; }
  void getSubsystemAndOffset(uint8_t* subsystem, uint64_t* offset, qxifw::tStatus&) const override {
    if (subsystem != nullptr) *subsystem = subsystem_;
    if (offset != nullptr) *offset = base_;
  }
  void checkVersion(uint16_t, uint16_t, bool, bool*, bool*, qxifw::tStatus&) const override {}
  const qxifw::ContextInterface* getChild(uint16_t, uint8_t, qxifw::tStatus& status) const override {
    status.setCode(-1074101883, "qxtest", "tests/support/instruction_map_rig", __LINE__);
    return nullptr;
  }
  void getChildren(uint16_t, qxhtl::Vector<const qxifw::ContextInterface*>&, qxifw::tStatus&) const override {}
  void getChildren(qxhtl::Vector<const qxifw::ContextInterface*>&, qxifw::tStatus&) const override {}

private:
  uint8_t subsystem_;
  uint64_t base_;
};

// Runs instructions on a recording core: a read is a 64-bit read of the instruction's address, a
// write a 64-bit write; the core's failures fail the instruction. Every write carries its
// acknowledge flag into acknowledged.
class RecordingInstructions : public qxifw::InstructionTarget {
public:
  explicit RecordingInstructions(RecordingCore& core) : core_(core) {}
  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, qxifw::tStatus& status, uint32_t) override {
    if (status.isFatal()) return;
    data = core_.read(Access::Read64, static_cast<uint32_t>(instruction.address), status);
  }
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, qxifw::tStatus& status,
                uint32_t timeoutMs) override {
    for (uint64_t i = 0; i < count; ++i) read(instructions[i], data[i], status, timeoutMs);
  }
  void write(const qxifw::WriteInstruction& instruction, bool acknowledge, qxifw::tStatus& status, uint32_t) override {
    if (status.isFatal()) return;
    acknowledged.push_back(acknowledge);
    core_.write(Access::Write64, static_cast<uint32_t>(instruction.address), instruction.data, status);
  }
  void writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge, qxifw::tStatus& status,
                 uint32_t timeoutMs) override {
    for (uint64_t i = 0; i < count; ++i) write(instructions[i], acknowledge && i + 1 == count, status, timeoutMs);
  }
  void reset(qxifw::tStatus&) override {}

  std::vector<bool> acknowledged;

private:
  RecordingCore& core_;
};

// An instruction accessor with acknowledged writes on a flat element at base offset 0, whose
// instructions run on a recording core.
struct InstructionRig {
  explicit InstructionRig(RecordingCore& core) : target(core), accessor(target, context, true) {}
  FlatContext context;
  RecordingInstructions target;
  qxifw::InstructionTargetMXRM accessor;
};

// How the table-driven checks build an instruction-framework map: on its own rig, forwarding to the
// check's recording bus.
template <class Map>
MapKind instructionMapKind() {
  struct Placed {
    Placed(RecordingAccessor& bus, uint32_t base, uint32_t first, uint32_t count)
        : rig(bus), map(&rig.accessor, base, first, count) {}
    InstructionRig rig;
    Map map;
  };
  MapKind kind{&Map::kRegMapInfo, &Map::kRegMapFacts, sizeof(Placed),
               [](void* storage, RecordingAccessor& bus, uint32_t base, uint32_t first,
                  uint32_t count) -> arm::tRegMap* { return &(new (storage) Placed(bus, base, first, count))->map; },
               [](void* storage) { static_cast<Placed*>(storage)->~Placed(); }};
  kind.wordAccessor = true;
  return kind;
}

} // namespace qxtest
