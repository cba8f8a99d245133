// The board's primitive manager in the bringup step: built in full over the device's register maps
// and capability record, without engine resources; the `iq` step runs its IQ bring-up (calibration
// resets, sensors, the cards' power-ups and defaults) and prints what was built, the writes per
// card and the status. --iq-variant sets the capability and the cards' strap bits together.
#include <cstdio>
#include <string>

#include "board/board.h"
#include "board/write_counts.h"
#include "sim_steps.h"
#include "step_bringup_iq.h"

namespace step_bringup_iq {
namespace {

// The parts of the driver whose codes the step prints: the IQ cards' primitives.
constexpr sim::Parts kAnswered = sim::Part::Primitives;

using nQXAPALS100::tStatus;
constexpr char kStep[] = "bringup";

std::string variant;  // --iq-variant

std::string checkVariant(const std::string& text) {
  uint64_t value = 0;
  const std::string problem = sim::parseNumber(text, 14, value);
  return problem.empty() ? "" : problem + "; the variants are 0 (TMP112), 1 (LM95071) and 2 to 14 (no sensor the driver knows)";
}

} // namespace
} // namespace step_bringup_iq

namespace sim {

void addIqVariantOption(Options& options) {
  options.text("--iq-variant", "N", step_bringup_iq::variant,
               "The IQ daughter cards' variant on the simulated board, 0 to 14: the capability record's IQ "
               "card revision and the cards' strap bits. The driver knows the sensors of two: 0 (TMP112 sensors, "
               "the default) and 1 (LM95071). On 2 to 14 it builds no card sensor and its IQ bring-up answers "
               "-52006: the device's IQ daughter-card and instrument-FPGA stages hold it, and the run stops at the "
               "first step that needs them: fpga; with --bringup, its iq and warm steps; with --list-compile, the "
               "list-comp step (its list-mode bind answers -52006)",
               step_bringup_iq::checkVariant);
  options.afterParse([] {
    uint64_t value = 0;
    if (!step_bringup_iq::variant.empty() && parseNumber(step_bringup_iq::variant, 14, value).empty()) {
      board::setIqDaughterCardVariant(deviceBoardConfig(), static_cast<uint8_t>(value));
    }
    return -1;
  });
}

nQX9713K000::PrimitiveManager* boardManager(nQX9713K000::tDeviceRfVyr& device,
                                            std::optional<nQX9713K000::PrimitiveManager>& manager) {
  if (manager) return &*manager;
  // The device's own full manager once its basecard stage built it (a second one would find the
  // reservation policies registered already).
  nQX9713K000::PrimitiveManager* own = device.getPrimitiveManager();
  if (own != nullptr && own->getAdcPrimitive() != nullptr) return own;
  nQXAPALS100::tStatus status;
  manager.emplace(nullptr, &device.getCapabilities(), *device.getRegisterMapCollection(),
                  &device.getReservationResources().getReservationManager(), status);
  if (status.isFatal()) {
    report(step_bringup_iq::kStep, "the board's primitive manager could not be built: status %s",
           statusText(status.getCode(), step_bringup_iq::kAnswered).c_str());
    manager.reset();
    return nullptr;
  }
  return &*manager;
}

bool runIqBringUp(nQX9713K000::tDeviceRfVyr& device, std::optional<nQX9713K000::PrimitiveManager>& manager,
                  void* simulatedBoard) {
  nQX9713K000::PrimitiveManager* m = boardManager(device, manager);
  if (m == nullptr) return false;
  const struct {
    const char* name;
    const void* object;
  } built[] = {
      {"ADC", m->getAdcPrimitive()},
      {"IQ output power", m->getIqOutPower()},
      {"IQ output switch", m->getIqOutSwitch()},
      {"IQ output common mode", m->getIqOutCommonMode()},
      {"DAC gain", m->getDacGain()},
      {"IQ input power", m->getIqInPower()},
      {"IQ input common mode", m->getIqInCommonMode()},
      {"IQ input switches", m->getIqInSwitches()},
      {"IQ input signaling", m->getIqInSignaling()},
      {"IQ input TMP112", m->getIqInTmp112()},
      {"IQ output TMP112", m->getIqOutTmp112()},
      {"IQ input LM95071", m->getIqInLm95071()},
      {"IQ output LM95071", m->getIqOutLm95071()},
      {"calibration synthesizer", m->getCalSynth()},
      {"cross switch", m->getCrossSwitch()},
      {"single-ended multimeter", m->getSingleEndedDmm()},
      {"differential multimeter 267", m->getDifferentialDmm0()},
      {"differential multimeter 268", m->getDifferentialDmm1()},
  };
  std::string names;
  for (const auto& primitive : built) {
    if (primitive.object == nullptr) continue;
    names += names.empty() ? primitive.name : std::string(", ") + primitive.name;
  }
  report(step_bringup_iq::kStep, "iq: built %s", names.c_str());

  auto* simulated = static_cast<board::Board*>(simulatedBoard);
  if (simulated != nullptr) simulated->writeCounts().reset();
  nQXAPALS100::tStatus status;
  const uint64_t start = kalsim::clock::peekNs();
  m->reinitializeIqPrimitives(status);
  const uint64_t took = kalsim::clock::peekNs() - start;
  if (simulated != nullptr) {
    // The cards' writes, with those to their main and switching power registers (the power-ups').
    // The TMP112 engines lie in the input and output cards' windows.
    const struct {
      const char* map;
      const char* card;
      uint32_t power;
      uint32_t engine;
    } cards[] = {{"IqCal0CpldRegMap", "IQ calibration card", 0, 0},
                 {"IqCalExt0CpldRegMap", "IQ external-calibration card", 0, 0},
                 {"IqOut0CpldRegMap", "IQ output card", 0x200A4, 0x20000},
                 {"IqIn0CpldRegMap", "IQ input card", 0x1C0A4, 0x1C000}};
    for (const auto& card : cards) {
      const board::PlacedMap* placed = board::RegisterWriteCounts::find(card.map);
      if (placed == nullptr) continue;
      uint64_t writes = simulated->writeCounts().inMap(*placed);
      const board::PlacedMap* engine =
          card.engine != 0 ? board::RegisterWriteCounts::find("IqTempMonitorRegMap", card.engine) : nullptr;
      if (engine != nullptr) writes += simulated->writeCounts().inMap(*engine);
      uint64_t power = 0;
      for (uint32_t offset = 0; card.power != 0 && offset < 8; offset += 4) {
        power += simulated->writeCounts().at(card.power + offset);
      }
      report(step_bringup_iq::kStep, "  %s: %llu writes, %llu of them power-up writes", card.card,
             static_cast<unsigned long long>(writes),
             static_cast<unsigned long long>(power));
    }
  }
  report(step_bringup_iq::kStep, "iq: status %s, %s", statusText(status.getCode(), step_bringup_iq::kAnswered).c_str(),
         platformTime(took).c_str());
  return status.isNotFatal();
}

} // namespace sim
