#include "board/board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

namespace board {

namespace {

// The cards' configuration with the die identifier the capability record gives, unless set.
IqCardsConfig iqCardsOf(const BoardConfig& config) {
  IqCardsConfig cards = config.iqCards;
  if (cards.calibrationSynthesizerDieId < 0) cards.calibrationSynthesizerDieId = config.capabilityRecord.calSynthRevision;
  return cards;
}

// Where the identity registers lie on the register bus, with what the configuration says they hold.
std::vector<IdentityRegisters::Placed> placeIdentities(const BoardConfig& config) {
  static const char* const kEndpointNames[] = {"private endpoint",          "core-baseband endpoint",
                                               "receive-baseband endpoint", "transmit-baseband endpoint",
                                               "receive daughter-card endpoint", "transmit daughter-card endpoint"};
  static_assert(std::size(kEndpointNames) == static_cast<size_t>(fpga::Endpoint::Count));
  std::vector<IdentityRegisters::Placed> placed;
  placed.push_back({"FPGA base block", 0, config.fpgaBaseIdentity});
  for (size_t e = 0; e < std::size(kEndpointNames); ++e) {
    const uint64_t base = fpga::endpointBase(static_cast<fpga::Endpoint>(e));
    placed.push_back({kEndpointNames[e], static_cast<uint32_t>(base + fpga::kEndpointIdentity),
                      config.endpointIdentities[e]});
  }
  placed.push_back({"control CPLD", static_cast<uint32_t>(fpga::kControlCpld), config.controlCpldIdentity, false});
  return placed;
}

void putWord(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

void setIqDaughterCardVariant(BoardConfig& config, uint8_t variant) {
  // The driver reads c = input bits | output bits << 2 as 0 for c = 0, 1 for c = 15, else ~c & 0xF.
  const uint32_t c = variant == 0 ? 0 : variant == 1 ? 15 : (~variant & 0xFu);
  config.capabilityRecord.iqDaughterCardRevision = variant;
  config.iqCards.inputSignalPathStatus = (config.iqCards.inputSignalPathStatus & ~3u) | (c & 3u);
  config.iqCards.outputSignalPathStatus = (config.iqCards.outputSignalPathStatus & ~3u) | (c >> 2);
}

std::vector<uint8_t> encodeCapabilityRecord(const CapabilityRecordConfig& record) {
  struct Element {
    uint32_t type;
    uint32_t width;
    uint32_t value;
  };
  const Element fields[] = {
      {1, 1, record.capability1},       {2, 2, record.capability2},
      {3, 1, record.capability3},       {4, 1, record.capability4},
      {5, 4, record.capability5},       {6, 2, record.capability6},
      {7, 1, record.capability7},       {8, 1, record.calSynthRevision},
      {9, 1, record.moduleRevision},    {10, 1, record.oldestCompatibleDriverRevision},
      {11, 1, record.oldestCompatiblePersonalityRevision},
      {12, 1, record.basecardRevision}, {13, 1, record.iqDaughterCardRevision},
      {16, 1, record.capability16},     {17, 1, record.capability17},
      {20, 4, record.firmwareRevision},
  };
  std::vector<uint8_t> bytes;
  size_t lastLengthField = 0;
  const auto element = [&](uint32_t type, uint32_t width, uint32_t value) {
    putWord(bytes, type);
    lastLengthField = bytes.size();
    putWord(bytes, width);
    for (uint32_t i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  if (record.unknownType != 0) element(record.unknownType, 1, 0xA5);
  for (const Element& field : fields) {
    if (field.type != record.droppedType) element(field.type, field.width, field.value);
  }
  if (record.lastLength != 0) {
    for (int i = 0; i < 4; ++i) bytes[lastLengthField + i] = static_cast<uint8_t>(record.lastLength >> (8 * i));
  }
  bytes.resize(bytes.size() - std::min<size_t>(record.truncatedBytes, bytes.size()));
  return bytes;
}

Board::Board(const BoardConfig& config)
    : config_(config),
      pci_(config.pci),
      fpga_(pci_, config.fpgaTree, config.routingMatrix, config.engineBlocks, config.listEngines),
      flash_(config.flash),
      powerControl_(pci_, config.bringUp.power, basecard_),
      endpointLinks_(pci_, config.bringUp.links),
      iqCards_(pci_, fpga_, iqCardsOf(config)),
      bridge_(config, flash_),
      basecard_(pci_),
      identities_(pci_, placeIdentities(config)),
      transceivers_(pci_, config.transceivers),
      health_(pci_, config.health),
      converters_(pci_, config.converters,
                  (config.capabilityRecord.capability3 & 0x3u) << 3 | (config.capabilityRecord.capability4 & 0x7u),
                  config.capabilityRecord.capability2),
      dmaEngine_(config.bridgeGeometry, config.dma,
                 fpga::DmaFifos(config.personality.fifos, config.personality.loopbackDepth), pci_,
                 fpga::kUpperWindow, bridge_),
      personality_(config.personality, pci_, fpga::kUpperWindow, bridge_),
      personalityControl_(config.personalityControl, pci_, fpga::kUpperWindow),
      reload_(pci_, bridge_, dmaEngine_, identities_, flash_, config.reload, config.fpgaBaseIdentity.version,
              config.fpgaBaseIdentity.oldestCompatibleVersion),
      cpld_(pci_, config.cpld, reload_),
      peerFifos_(config.peerToPeer, pci_, fpga::kUpperWindow, bridge_, dmaEngine_),
      basecardClock_(pci_, basecard_, config.clock, config.capabilityRecord.capability6,
                     config.capabilityRecord.capability7),
      startRegisters_(pci_, config.start, config.capabilityRecord.basecardRevision) {
  pci_.setWriteObserver(&writeCounts_);
  const std::vector<uint8_t> record = encodeCapabilityRecord(config.capabilityRecord);
  const uint32_t count = static_cast<uint32_t>(record.size());
  flash_.load(Bridge::kDeviceSpecificRecord + 4, &count, sizeof count);
  flash_.load(Bridge::kDeviceSpecificRecord + 8, record.data(), record.size());
  reload_.setCpld(&cpld_);
  reload_.setPersonalityListener([this](const TagPersonality* tag) { personalityLoaded(tag); });
  dmaEngine_.setConsumerHook([this](const uint8_t* bytes, uint64_t count) { return cpld_.consume(bytes, count); });
  dmaEngine_.setFifoNeverReportsDisabled(config.personality.fifoNeverReportsDisabled);
  bridge_.attachBar(pci_.bar0(), pci_.bar0Size());
  bridge_.setInterruptSink([this] { return pci_.raiseInterrupt(); });
  pci_.addRegisterBlock(0, 0, Bridge::kRegisterSpace, &bridge_);
  // A SYSREF event needs the ADC armed (0x120 bits 2-1 = 2), the DAC waiting for it (register 92
  // bits 0-2 = 1, register 74 bit 0) and the LMK04828's SYSREF mux on pulses (0x139 bits 1:0 = 2).
  transceivers_.setExpectedCapture(config.capabilityRecord.capability16, config.capabilityRecord.capability17);
  transceivers_.setSysrefCheck([this] {
    uint32_t lmk = 0;
    std::memcpy(&lmk, pci_.bar0() + 0x10000 + BasecardClock::kLmk + 4 * 0x139, sizeof lmk);
    return ((converters_.adcRegister(0x120) >> 1) & 0x3) == 2 && (converters_.dacRegister(92) & 0x7) == 1 &&
           (converters_.dacRegister(74) & 0x1) == 1 && (lmk & 0x3) == 2;
  });
}

Board::~Board() {
  pci_.setWriteObserver(nullptr);
  transceivers_.setSysrefCheck(nullptr);
  dmaEngine_.setConsumerHook(nullptr);
  reload_.setPersonalityListener(nullptr);
  reload_.setCpld(nullptr);
  pci_.removeRegisterBlock(&bridge_);
  bridge_.setInterruptSink(nullptr);
}

// A reloaded FPGA runs the personality its image's tag describes: the signature register starts
// over with the tag's signature (an image without one keeps the last), the control block and the
// host-memory-buffer block move to the tag's layout (a tag without one keeps the board's), and the
// personality starts in reset.
void Board::personalityLoaded(const TagPersonality* tag) {
  fpga::PersonalityControlConfig layout = personalityControl_.layout();
  if (tag != nullptr) {
    if (tag->signature != std::array<uint32_t, 4>{}) personality_.setSignature(tag->signature);
    fpga::applyLayoutWords(tag->layout, layout);
  }
  personality_.reload();
  personalityControl_.reload(layout);
  endpointLinks_.dropLinks();
  resetFpgaSide();
}

// The basecard's FPGA side starts over with the FPGA: the core-baseband registers (the reload
// itself clears the scratch register), the JESD transceiver block, the transmit and receive
// interfaces, the bus expansions and the PXI trigger routing matrix. Every list engine drops its
// list, and every element register of the instruction side takes its power-on value, the equalizers'
// loaded banks included. The control CPLD, the LMK04828 and the converters keep theirs.
void Board::resetFpgaSide() {
  {
    std::lock_guard<std::recursive_mutex> guard(fpga_.lock());
    if (fpga::RoutingMatrix* matrix = fpga_.routingMatrix()) matrix->reload();
    fpga_.listEngines().reload();
    fpga_.engine().reload();
    fpga_.engineBlocks().reload();
    fpga_.dspBlocks().reload();
  }
  constexpr uint64_t kCoreBasebandRegisters = 0x10000 + 0x10010;
  constexpr size_t kCoreBasebandSize = 0x90 - 0x10;
  std::memset(pci_.bar0() + kCoreBasebandRegisters, 0, kCoreBasebandSize);
  basecardClock_.resetFpga();
  transceivers_.reset();
  converters_.resetInterfaces();
  endpointLinks_.resetBusExpansions();
}

std::string Board::describe() const {
  char text[160];
  std::snprintf(text, sizeof text, "PXIe-9713 simulated board, chassis %u slot %u, %u MiB NOR flash%s", config_.chassis,
                config_.slot, config_.flash.size >> 20, config_.flash.image.empty() ? " (erased)" : "");
  return text;
}

NorFlashConfig BoardConfig::defaultFlash() {
  NorFlashConfig flash;
  flash.image = QX_FACTORY_FLASH_IMAGE;
  return flash;
}

} // namespace board
