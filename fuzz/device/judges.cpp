// The invariants after a step and at an input's end: the gate, the topography, the claims a closed
// session leaves, another signature's configure; the judges of a parked wait's answer and of a
// raised interrupt's (harness.h).
#include "harness.h"

namespace qxdevfuzz {

void Harness::raiseIrqs(uint8_t parameter, Model& model) {
  const uint32_t bits = 1u << (parameter & 31);
  // Delivered while the personality's interrupt block is the board's and enabled, on the running
  // device.
  const bool delivered = !model.injected && model.imageKnown && model.irqBase == board::BoardConfig{}.personality.irqBase &&
                         board->personality().enabled() &&
                         device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady;
  model.raised |= bits;
  {
    const Guard guard("the board's interrupt");
    board->personality().raiseIrqs(bits);
  }
  ran(kRaiseIrqs);
  if (!delivered) return;
  // A parked wait on the bit that nothing ended answers it.
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->irqs == 0 || (flight->irqs & bits) == 0 || !flight->waited || !flight->codes.empty() || flight->unsure) continue;
    checked(kCheckRaisedAnswer);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(hangLimit);
    while (!flight->finished) {
      if (std::chrono::steady_clock::now() > limit) {
        broken("a parked wait did not answer the interrupt raised for it", flight->pending.entry->operation.name);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!flight->answer.hasStatus || flight->answer.status != flight->warning || (flight->answer.first & bits) == 0) {
      std::fprintf(stderr, "device fuzz: the wait answered %d with bits %#x, raised %#x\n", flight->answer.status,
                   flight->answer.first, bits);
      broken("a parked wait answered without the interrupt raised for it", flight->pending.entry->operation.name);
    }
    formedBits |= kFormedRaiseAnswered;
  }
}

void Harness::judge(InFlight& flight, const Model& model) {
  if (flight.judged || !flight.finished) return;
  flight.judged = true;
  if (!flight.wait || !flight.waited || flight.unsure || model.injected || !flight.answer.hasStatus) return;
  checked(kCheckParkedAnswer);
  const Answer& answer = flight.answer;
  const bool ended = answer.status != 0 && (answer.status != kIrqsOff || answer.first == kRefusedBits) &&
                     std::find(flight.codes.begin(), flight.codes.end(), answer.status) != flight.codes.end();
  const bool limited = answer.timedOut && flight.timeout != kWaitForever;
  // An interrupt wait answers bits raised during the input; a FIFO wait the data another FIFO request
  // may have moved.
  const bool raised = answer.status == flight.warning && !answer.timedOut &&
                      (flight.irqs != 0 ? (answer.first & flight.irqs) != 0 &&
                                              ((answer.first & model.raised) != 0 || flight.raisedMaybe)
                                        : flight.raisedMaybe);
  if (!ended && !limited && !raised) {
    std::fprintf(stderr, "device fuzz: the parked wait answered %d (bits %#x, timed out %d); it may answer", answer.status,
                 answer.first, answer.timedOut);
    for (int32_t code : flight.codes) std::fprintf(stderr, " %d", code);
    std::fprintf(stderr, "%s%s\n", flight.raisedMaybe || model.raised != 0 ? " or raised bits" : "",
                 flight.timeout != kWaitForever ? " or its limit" : "");
    broken(flight.codes.empty() ? "a parked wait ended though nothing ended it"
                                : "a parked wait answered what nothing after it explains",
           flight.pending.entry->operation.name);
  }
  if (ended && answer.status == kIrqsOff) {
    formedBits |= kFormedWaitFoundIrqsOff;
  } else if (ended) {
    formedBits |= answer.status != kWaitAborted ? kFormedWaitEndedByTransition : kFormedWaitEndedByAbort;
  }
  if (raised && flight.irqs != 0) formedBits |= kFormedRaiseAnswered;
}

void Harness::checkClaims(const char* after) {
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return;
  checked(kCheckClaims);
  if (*fpga->getOpenCount() != 0) {
    std::fprintf(stderr, "device fuzz: %u personalities open\n", *fpga->getOpenCount());
    broken("a personality held with every session closed", after);
  }
  qxvyr::FpgaFifoManager& fifos = fpga->getFpga().getFifoManager();
  for (uint32_t index = 0; index < fifos.getEntryCount(); ++index) {
    const qxvyr::FpgaFifoManager::FifoWithSessionInfo* entry = fifos.getEntry(index);
    if (entry->client != 0 || entry->session != nullptr) {
      std::fprintf(stderr, "device fuzz: FIFO %u reserved\n", index);
      broken("a FIFO reserved with every session closed", after);
    }
  }
  const uint32_t free = fpga->getIrqHandler().freeNodeCount(), waiting = fpga->getIrqHandler().waitingNodeCount();
  if (free != 0 || waiting != 0) {
    std::fprintf(stderr, "device fuzz: %u free and %u waiting IRQ nodes\n", free, waiting);
    broken("IRQ wait nodes held with every session closed", after);
  }
}

void Harness::configureAnother() {
  qxtest::PersonalityDescription description;
  description.signature = {0x7E57C0DE, 0x7E57C0DF, 0x7E57C0E0, 0x7E57C0E1};
  description.bitfileSignature = description.signature;
  const qxtest::PersonalityRequest personality{description};
  std::vector<uint8_t> memory(kArenaSize, 0);
  std::copy(personality.header.begin(), personality.header.end(), memory.begin());
  std::copy(personality.fifos.begin(), personality.fifos.end(), memory.begin() + 0x200);
  std::copy(personality.bitfile.begin(), personality.bitfile.end(), memory.begin() + 0x400);
  const Pending configure =
      make("qxvyr_configurePersonalityWqt", {{"personality", 0}, {"personalitySize", personality.header.size()},
                                             {"fifos", 0x200}, {"fifosSize", personality.fifos.size()},
                                             {"bitfile", 0x400}, {"bitfileSize", personality.bitfile.size()}});
  const Guard guard("the configure of another signature");
  kalsim::user::File file;
  if (file.open(qxclient::operationsCatalog.interfaces[1].name) != 0) broken("an FPGA session did not open", "");
  const uint32_t generation = device->getGeneration();
  const Answer answer = send(*configure.entry, configure, file, memory);
  checked(kCheckAnotherSignature);
  if (!answer.hasStatus || answer.status != 0) {
    std::fprintf(stderr, "device fuzz: the configure answered %d\n", answer.status);
    broken("a fresh FPGA session could not configure a personality of another signature", "");
  }
  file.close();
  checkClaims("the personality of another signature");
  // Its image replaced the instrument's.
  if (device->getGeneration() != generation) restart();
}

void Harness::checkDevice(Model& model, const char* after) {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  // Open when running, paused only while quiesced with mode 2 or 3, closed when stopped or powered
  // down whatever quiesce came before.
  const uint32_t state = device->getState();
  const uint32_t expected = state == Core::kPnPStateReady                        ? Core::kIOGateOpen
                            : state == Core::kPnPStateIOSuspended && model.paused ? Core::kIOGatePaused
                                                                                  : Core::kIOGateClosed;
  // A parked transition moves the state and the gate on its own thread.
  if (transitionInFlight()) return;
  checked(kCheckGate);
  if (device->getIOGate() != expected) {
    std::fprintf(stderr, "device fuzz: gate %u in state %u, not %u\n", device->getIOGate(), state, expected);
    broken("the gate does not match the platform's state", after);
  }
  checkEndpoints(after);
  checkTableEndpoints(model, after);
  if (model.topographyGone) {
    checked(kCheckTopographyGone);
    if (device->getRoutingResourcesManager()->getRoutingResources() != nullptr) {
      broken("a routing topography outlived the engine objects", after);
    }
  }
}

void Harness::checkRegisterSet(const Pending& p, const Answer& answer, const Image& before, const Registers& found,
                               uint32_t openBefore, const Model& model) {
  if ((answer.status < 0 && openBefore == 0) || model.injected || model.unchecked || !answer.hasStatus || device->getFpga() == nullptr ||
      before.fpga != device->getFpga() || board->reload().reloads() != before.reloads ||
      board->reload().reloadsStarted() != reloadsStartedBefore) {
    return;
  }
  const Registers now = registers();
  // A configure that opened (its answer 0 or the caller's warning) uses its own: the header's words
  // as the request placed them. One refused or failed without a reload leaves the one it found.
  std::vector<uint8_t> placed = p.request;
  placeMemory(*p.entry, placed, arena);
  uint16_t width = 0;
  const int32_t sizeAt = offsetOf(*p.entry->record, "personalitySize", &width);
  const uint64_t size = word(placed, sizeAt, width);
  const auto* header = reinterpret_cast<const uint8_t*>(word(placed, offsetOf(*p.entry->record, "personality", nullptr), 8));
  if (header == nullptr || size < 20) return;
  Registers own{};
  std::memcpy(&own.control, header, 4);
  std::memcpy(&own.reset, header + 4, 4);
  std::memcpy(&own.irq, header + 8, 4);
  std::memcpy(&own.hmb, header + 16, 4);
  const Registers expected = answer.status >= 0 ? own : found;
  checked(kCheckRegisterSet);
  if (answer.status < 0 && !(own == found) && now == found) formedBits |= kFormedRefusedRegistersKept;
  if (!(now == expected)) {
    std::fprintf(stderr,
                 "device fuzz: the configure answered %d; register set control %#x reset %#x irq %#x hmb %#x, not "
                 "%#x %#x %#x %#x\n",
                 answer.status, now.control, now.reset, now.irq, now.hmb, expected.control, expected.reset, expected.irq,
                 expected.hmb);
    broken(answer.status >= 0 ? "a configure that opened left another register set in place"
                              : "a refused configure left its register set in place",
           p.entry->operation.name);
  }
}

} // namespace qxdevfuzz
