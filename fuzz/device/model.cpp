// What the harness's own configure or download left of the personality whose table the FPGA object
// holds, and the costly work's cap (model.h).
#include "model.h"

namespace qxdevfuzz {

bool Knowledge::mayCost(Model& model) {
  return model.costly < kMostCostly && budgetAllows(model.costly);
}

void Knowledge::followImage(const Pending& p, const Answer& answer, uint32_t openBefore, const Image& before, Model& model) {
  const bool reloaded = board->reload().reloads() != before.reloads;
  if (!(before.fpga == device->getFpga())) {
    imageReplaced(model);
    return;
  }
  if (p.entry->download) {
    // Replaced while no personality was open, the image takes that personality's table with it;
    // its holder's own download keeps it.
    if (reloaded && openBefore == 0) {
      if (model.imageKnown && !model.peers.empty()) formedBits |= kFormedEndpointsDropped;
      imageReplaced(model);
    } else if (openBefore == 0 && answer.hasStatus && answer.status < 0) {
      // One that failed without a reload may have dropped the table before its programming
      // failed, or been refused before: learnt from the FPGA object at the step's end.
      if (model.imageKnown && !model.peers.empty()) formedBits |= kFormedDownloadFailed;
      forgetImage(model);
    }
    return;
  }
  if (!answer.hasStatus || answer.status < 0) {
    // A refused configure (an error) changes nothing; one that failed after its download leaves no
    // table. One that answered a warning (a status-in the caller passed) opened its personality.
    if (reloaded) imageReplaced(model);
    return;
  }
  // The caller memory as the request placed it: the header's interrupt block and open flags, the
  // FIFO descriptions' kinds and numbers.
  std::vector<uint8_t> placed = p.request;
  placeMemory(*p.entry, placed, arena);
  const auto memoryOf = [&](const char* address, const char* size, uint64_t& bytes) {
    uint16_t width = 0;
    const int32_t sizeAt = offsetOf(*p.entry->record, size, &width);
    bytes = word(placed, sizeAt, width);
    return reinterpret_cast<const uint8_t*>(word(placed, offsetOf(*p.entry->record, address, nullptr), 8));
  };
  uint64_t headerSize = 0, fifosSize = 0;
  const uint8_t* header = memoryOf("personality", "personalitySize", headerSize);
  const uint8_t* fifos = memoryOf("fifos", "fifosSize", fifosSize);
  uint32_t flags = 0;
  model.irqBase = kNoIrqBase;
  if (header != nullptr && headerSize >= 28) {
    std::memcpy(&model.irqBase, header + 8, 4);
    std::memcpy(&flags, header + 24, 4);
  }
  constexpr uint32_t kUseRunningFpga = 0x2000000;
  if (flags & kUseRunningFpga) {
    // No table set up: a download leaves none, else the one held stays.
    if (reloaded) imageReplaced(model), model.irqBase = kNoIrqBase;
    return;
  }
  // The endpoints are made only where the endpoint manager holds none: after a download, or where
  // the harness knows none (a power-down's flash image took them, though a stale session keeps the
  // FIFO table open).
  if (!reloaded && !(model.imageKnown && !model.tableHeld)) return;
  if (!reloaded && openBefore != 0) formedBits |= kFormedEndpointsRemade;
  model.imageKnown = model.tableHeld = true;
  model.learnt = false;
  model.peers.clear();
  constexpr uint64_t kRecord = 37;
  for (uint64_t at = 0; fifos != nullptr && at + kRecord <= fifosSize; at += kRecord) {
    const uint8_t kind = fifos[at + 1];
    uint32_t number = 0;
    std::memcpy(&number, fifos + at + 16, 4);
    if (kind == 2 || kind == 3) model.peers.emplace_back(number, kind);
  }
}

} // namespace qxdevfuzz
