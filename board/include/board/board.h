// The simulated PXIe-9713 board.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/basecard_clock.h"
#include "board/basecard_registers.h"
#include "board/bring_up.h"
#include "board/bridge.h"
#include "board/converters.h"
#include "board/cpld.h"
#include "board/dma_engine.h"
#include "board/fpga/fpga.h"
#include "board/fpga/peer_fifos.h"
#include "board/health_registers.h"
#include "board/identity_registers.h"
#include "board/iq_cards.h"
#include "board/nor_flash.h"
#include "board/start_registers.h"
#include "board/fpga/personality_blocks.h"
#include "board/fpga/personality_control.h"
#include "board/fpga_reload.h"
#include "board/pci_function.h"
#include "board/transceiver_control.h"
#include "board/write_counts.h"

namespace board {

// The board facts the bridge's device-specific capability publishes: elements of u32 type, u32
// length and the value, little-endian, back to back. Each field is the element of the type in its
// comment, as wide as the field. The knobs spoil the record as a faulty board would.
struct CapabilityRecordConfig {
  uint8_t capability1 = 1;                        // type 1
  uint16_t capability2 = 2;                       // type 2
  uint8_t capability3 = 3;                        // type 3
  uint8_t capability4 = 4;                        // type 4
  uint32_t capability5 = 0x00050005;              // type 5
  uint16_t capability6 = 6;                       // type 6
  uint8_t capability7 = 7;                        // type 7
  uint8_t calSynthRevision = 1;                   // type 8
  uint8_t moduleRevision = 2;                     // type 9: at least 1
  uint8_t oldestCompatibleDriverRevision = 1;     // type 10: at most the driver's 13
  uint8_t oldestCompatiblePersonalityRevision = 1; // type 11
  uint8_t basecardRevision = 1;                   // type 12
  uint8_t iqDaughterCardRevision = 0;             // type 13: 0 for TMP112 sensors
  uint8_t capability16 = 16;                      // type 16
  uint8_t capability17 = 17;                      // type 17
  uint32_t firmwareRevision = 0x1330C4B0;         // type 20: a packed version word (19.3, build 1200)

  // Knobs.
  uint32_t droppedType = 0;    // the element of this type is left out (0: none)
  uint32_t unknownType = 0;    // an element of this type (one byte, 0xA5) comes first (0: none)
  uint32_t truncatedBytes = 0; // bytes cut from the end of the record (the last element's value first)
  uint32_t lastLength = 0;     // nonzero: the last element's length field says this many bytes
};

// The record's bytes as the bridge publishes them.
std::vector<uint8_t> encodeCapabilityRecord(const CapabilityRecordConfig& record);

struct BoardConfig;
// The IQ daughter-card variant (0 TMP112 sensors, 1 LM95071, 2 to 14 no sensor): the capability
// record's iqDaughterCardRevision and the strap bits of both cards' signal-path status words, set
// together so that the driver's strap revision reads the variant back.
void setIqDaughterCardVariant(BoardConfig& config, uint8_t variant);

// What the simulated board is configured with.
struct BoardConfig {
  // Where the board sits: the bridge's geographic-address register shows both.
  uint32_t chassis = 1;
  uint32_t slot = 4;
  // The NOR flash behind the bridge's window. By default it holds the factory image the build
  // makes (board/factory_flash.txt), with the bridge's capability records (serial number,
  // geographic-address register, device-specific bytes) in its first block.
  NorFlashConfig flash = defaultFlash();
  static NorFlashConfig defaultFlash();
  // The device-specific capability: written over the factory image's record at power-up. The
  // factory image (board/factory_flash.txt) holds the default record's bytes, so its partition's
  // CRC holds only while the record is the default one.
  CapabilityRecordConfig capabilityRecord;
  // The FPGA version the bridge answers at BAR 0 + 4; versions up to 0x170421FF need the PCI
  // Express fix-up (configuration dword 0xC8, PciConfig::fixupDword), and versions above
  // 0x14052116 take the newer peer-to-peer setting of bridge register 0xA4.
  uint32_t fpgaVersion = 0x20081713;
  // The diagnostic word at BAR 0 + 0xA10 that the self test reads: all ones is a bus that returned
  // nothing, a low byte of 0xE0 a failed board.
  uint32_t diagnosticWord = 0x00000001;
  PciConfig pci;
  // The instrument FPGA's tree of elements (subsystems, directory, element registers).
  fpga::Element fpgaTree = fpga::defaultTree();
  // The engine blocks' waited-on bits (after how many reads each comes up) and the aux-bus control
  // block's report (the bus is there; the accessory window's first instruction index).
  fpga::EngineBlocksConfig engineBlocks;
  // What the identity registers report: signature, version, oldest compatible version. The versions
  // are the build stamps of the register maps' version texts ("1.0.0a20081713" and
  // "1.0.0a14070816" for the FPGA, "2.0.0a16060116" and "2.0.0a14062713" for the control CPLD); the
  // signatures carry 0x9713 above a number per block.
  Identity fpgaBaseIdentity{0x97130000, 0x20081713, 0x14070816};
  // The identity block of each endpoint (at its base + 0x3FF0), in the order of fpga::Endpoint.
  std::array<Identity, static_cast<size_t>(fpga::Endpoint::Count)> endpointIdentities{{
      {0x97130001, 0x20081713, 0x14070816}, // private
      {0x97130002, 0x20081713, 0x14070816}, // core baseband
      {0x97130003, 0x20081713, 0x14070816}, // receive baseband
      {0x97130004, 0x20081713, 0x14070816}, // transmit baseband
      {0x97130005, 0x20081713, 0x14070816}, // receive daughter card
      {0x97130006, 0x20081713, 0x14070816}, // transmit daughter card
  }};
  // The control CPLD's signature and revisions on its auxiliary bus.
  Identity controlCpldIdentity{0x97130C01, 0x16060116, 0x14062713};
  // The PXI trigger routing matrix's line counts and versions.
  fpga::RoutingMatrixConfig routingMatrix;
  // The JESD transceivers' QPLLs: which lock once their reset is released, which sticky bits are up.
  TransceiverConfig transceivers;
  // The health readings, the power monitor's status and the IQ cards' TMP112 readings.
  HealthConfig health;
  // The DAC and the ADC with their baseband interfaces: identities and knobs.
  ConverterConfig converters;
  // What the IQ daughter cards report: status words, sensor readings, lock, multimeter results.
  IqCardsConfig iqCards;
  // The bridge's DMA channels: where their blocks lie, and the engine's knobs.
  BridgeGeometry bridgeGeometry;
  DmaEngineConfig dma;
  // What the personality puts in the FPGA window: DMA FIFO blocks, IRQ block, signature register.
  fpga::PersonalityConfig personality;
  // The personality's control and reset registers, its host-memory-buffer block and a counted
  // scratch range.
  fpga::PersonalityControlConfig personalityControl;
  // The configuration CPLD (versions, knobs) and what an FPGA reload does (how long the function
  // is gone, knobs).
  CpldConfig cpld;
  ReloadConfig reload;
  // Its peer-to-peer FIFO blocks.
  fpga::PeerToPeerConfig peerToPeer;
  // The control CPLD's power control and the endpoints' auxiliary-bus links: supplies, rails,
  // delays, absent CPLDs.
  BringUpConfig bringUp;
  // The basecard clock: the LMK04828's identity, the lock detector's settled time, the FPGA clocks'
  // lock (delay, never, lost) and fixed status bits.
  BasecardClockConfig clock;
  // The registers the device's staged start polls and checks (memory ready, CPLD scratch, strap).
  StartConfig start;
  // What every list engine of the tree reports in its capability register.
  fpga::ListEngineCapabilities listEngines;
};

class Board {
public:
  explicit Board(const BoardConfig& config = BoardConfig{});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  const BoardConfig& config() const { return config_; }
  std::string describe() const;
  // The board's PCI Express function.
  PciFunction& pci() { return pci_; }
  // The instrument FPGA behind BAR 0.
  fpga::Fpga& fpga() { return fpga_; }
  // The PCI Express bridge at the bottom of BAR 0.
  Bridge& bridge() { return bridge_; }
  // The NOR flash behind the bridge's window.
  NorFlash& flash() { return flash_; }
  // The basecard registers whose write and read sides share an offset.
  BasecardRegisters& basecardRegisters() { return basecard_; }
  // The identity registers the board sets.
  const IdentityRegisters& identityRegisters() const { return identities_; }
  // The JESD transceiver control block of the core-baseband endpoint.
  TransceiverControl& transceivers() { return transceivers_; }
  const TransceiverControl& transceivers() const { return transceivers_; }
  // The health blocks of the basecard FPGA and the IQ cards' TMP112 engines.
  HealthRegisters& healthRegisters() { return health_; }
  const HealthRegisters& healthRegisters() const { return health_; }
  // The DAC, the ADC and their baseband interfaces.
  Converters& converters() { return converters_; }
  const Converters& converters() const { return converters_; }
  // The CPLDs of the IQ daughter cards.
  IqCards& iqCards() { return iqCards_; }
  const IqCards& iqCards() const { return iqCards_; }
  // The bridge's DMA engine with the FPGA side of the personality's DMA FIFOs.
  DmaEngine& dmaEngine() { return dmaEngine_; }
  // The personality's IRQ block and signature register.
  fpga::PersonalityBlocks& personality() { return personality_; }
  fpga::PersonalityControl& personalityControl() { return personalityControl_; }
  // The configuration CPLD and the FPGA's reload (warm boot, shutdown injection).
  Cpld& cpld() { return cpld_; }
  FpgaReload& reload() { return reload_; }
  // The personality's peer-to-peer FIFO blocks.
  fpga::PeerFifos& peerFifos() { return peerFifos_; }
  // The control CPLD's power control and the endpoints' auxiliary-bus links.
  PowerControl& powerControl() { return powerControl_; }
  EndpointLinks& endpointLinks() { return endpointLinks_; }
  // The LMK04828's identity, the clocking control and the FPGA clocking block.
  BasecardClock& basecardClock() { return basecardClock_; }
  // The register writes counted per bus address since the last reset.
  StartRegisters& startRegisters() { return startRegisters_; }
  RegisterWriteCounts& writeCounts() { return writeCounts_; }
  const RegisterWriteCounts& writeCounts() const { return writeCounts_; }

private:
  void personalityLoaded(const TagPersonality* tag);
  void resetFpgaSide();

  BoardConfig config_;
  PciFunction pci_;
  RegisterWriteCounts writeCounts_;
  fpga::Fpga fpga_;
  NorFlash flash_;
  // Attached before the cards and the basecard registers: they see the bring-up's accesses first.
  PowerControl powerControl_;
  EndpointLinks endpointLinks_;
  // Attached before the basecard registers: the cards see every access to their ranges first.
  IqCards iqCards_;
  Bridge bridge_;
  BasecardRegisters basecard_;
  IdentityRegisters identities_;
  TransceiverControl transceivers_;
  HealthRegisters health_;
  Converters converters_;
  // Built before the bridge's window is attached, so that the engine's channel blocks come first.
  DmaEngine dmaEngine_;
  fpga::PersonalityBlocks personality_;
  fpga::PersonalityControl personalityControl_;
  FpgaReload reload_;
  Cpld cpld_;
  fpga::PeerFifos peerFifos_;
  BasecardClock basecardClock_;
  StartRegisters startRegisters_;
};

} // namespace board
