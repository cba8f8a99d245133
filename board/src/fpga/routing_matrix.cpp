/*
 * Keeps a register file for one device on the instruction engine and judges how its crosspoint
 * registers are reprogrammed. The constructor attaches the object for registers 0 to
 * kLastRegister, after which the engine's reads and writes arrive at read() and write(). Identity
 * registers answer from the config, the others from a sparse map in which an absent entry reads 0.
 */
#include "board/fpga/routing_matrix.h"

namespace board::fpga {
namespace {

constexpr uint64_t kEnableBit = 0x80000000u;

// Register 8 falls in this range but has no case in read(); since write() never stores it, it
// reads 0.
bool isIdentity(uint64_t reg) { return (reg >= 5 && reg <= 12); }

} // namespace

RoutingMatrix::RoutingMatrix(InstructionEngine& engine, uint8_t subsystem, uint64_t base, RoutingMatrixConfig config)
    : engine_(engine), subsystem_(subsystem), base_(base), config_(config) {
  engine_.attachDevice(subsystem_, base_, kLastRegister + 1, this);
}

std::unique_ptr<RoutingMatrix> RoutingMatrix::attachTo(InstructionEngine& engine, RoutingMatrixConfig config) {
  const Element* element = findElement(engine.tree(), {{kParentUID, 0}, {kUID, 0}});
  if (element == nullptr) return nullptr;
  return std::make_unique<RoutingMatrix>(engine, element->subsystem, element->baseOffset, config);
}

// Attaching nullptr over the same range takes this object off the engine before it goes.
RoutingMatrix::~RoutingMatrix() { engine_.attachDevice(subsystem_, base_, kLastRegister + 1, nullptr); }

uint32_t RoutingMatrix::value(uint64_t reg) const {
  const auto found = registers_.find(reg);
  return found == registers_.end() ? 0 : found->second;
}

Outcome RoutingMatrix::read(uint64_t offset) {
  switch (offset) {
  case 5: return Outcome{false, config_.lineCounts[0]};
  case 6: return Outcome{false, config_.lineCounts[1]};
  case 7: return Outcome{false, config_.lineCounts[2]};
  case 12: return Outcome{false, config_.lineCounts[3]};
  case 9: return Outcome{false, config_.version};
  case 10: return Outcome{false, config_.oldestCompatibleVersion};
  case 11: return Outcome{false, config_.majorVersion};
  default: return Outcome{false, value(offset)};
  }
}

Outcome RoutingMatrix::write(uint64_t offset, uint64_t data) {
  const uint32_t word = static_cast<uint32_t>(data);
  writes_.push_back(Write{static_cast<uint32_t>(offset), word});
  if (isIdentity(offset)) return Outcome{}; // read-only
  if (offset >= 512 && offset <= 1023) {
    const uint32_t previous = value(offset);
    const uint32_t changed = previous ^ word;
    // A broken sequence changes the enable bit and other bits in one write: 0x80000003 to
    // 0x00000005 counts, 0x80000003 to 0x00000003 does not.
    if ((changed & kEnableBit) != 0 && (changed & ~kEnableBit) != 0) ++brokenSequences_;
  }
  registers_[offset] = word;
  return Outcome{};
}

} // namespace board::fpga
