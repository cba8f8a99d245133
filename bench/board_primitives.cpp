// The IQ path configured through the board's primitive manager on the simulated board, in one run:
// each iteration sets the output switch's routing, both cards' common-mode codes and the input
// signaling mode to the other of two settings (setSwitches, setCommonMode, setSignalingMode), then
// applies them with a type-1 message to both instances; and does the same a second time.
// The first pass makes exactly one write to each changed card register and the second none, or the
// benchmark fails. Changed: the output routing select, the input amplifier routing (the signaling
// bit) and each card's band-gap DAC command register (the code).
// Time: the first pass against the same bus accesses issued directly on the register window (goal
// within 2x).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/write_counts.h"
#include "board_description/device_capabilities.h"
#include "board_description/register_map_collection.h"
#include "board_primitives/primitive_manager.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "qxkal/kal.h"
#include "ratios.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "routing_reservation/reservation/device_activity_access_manager.h"
#include "routing_reservation/reservation/reservation_manager.h"

namespace {

using ConfigV1ki::ComponentUID;
using nQXAPALS100::tStatus;

constexpr int32_t kFailure = -1074097800;

// The card registers one change of the settings writes, each once.
const std::vector<std::string> kChangedRegisters = {
    "IqOut0CpldRegMap signalPath.iqOutRoutingControl",
    "IqOut0CpldRegMap bandGap.ad5683.dacCommandRegister",
    "IqIn0CpldRegMap bandGap.ad5683.dacCommandRegister",
    "IqIn0CpldRegMap signalPath.iqInAmplifierRoutingControl",
};
const char* const kCardMaps[] = {"IqOut0CpldRegMap", "IqIn0CpldRegMap", "IqCal0CpldRegMap", "IqCalExt0CpldRegMap"};

bool goalMissed = false;

void idle(rfkyoreserve::ReservationClientID, bool, tStatus&) {}

int64_t threadNs() {
  timespec clock;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &clock);
  return static_cast<int64_t>(clock.tv_sec) * 1000000000 + static_cast<int64_t>(clock.tv_nsec);
}

// Passes 32-bit accesses on to the register window; notes them while asked.
class Tap : public qxvyr::kernel::IIoAccessor {
public:
  struct Access {
    bool write;
    uint32_t address;
    uint32_t value;
  };
  explicit Tap(qxvyr::kernel::IIoAccessor* inner) : inner_(inner) {}
  uint32_t read32(uint32_t address, tStatus& status) override {
    const uint32_t value = inner_->read32(address, status);
    if (log != nullptr) log->push_back({false, address, value});
    return value;
  }
  void write32(uint32_t address, uint32_t value, tStatus& status) override {
    if (log != nullptr) log->push_back({true, address, value});
    inner_->write32(address, value, status);
  }
  std::vector<Access>* log = nullptr;

private:
  qxvyr::kernel::IIoAccessor* inner_;
};

struct Rig {
  Rig() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    function = simulated.pci().attach();
    physical = kalsim::pci::barAddress(function, 0);
    bar = static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(physical, simulated.pci().bar0Size(), 0));
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    whole.emplace(simulated.pci().bar0Size(), physical, bar, false);
    tap.emplace(&*window);
    maps.emplace(&*whole, &*tap, 0x7713, status);
    const std::vector<uint8_t> record = board::encodeCapabilityRecord(simulated.config().capabilityRecord);
    capabilities.parse(record.data(), static_cast<uint32_t>(record.size()), status);
    manager.emplace(nullptr, &capabilities, *maps, &reservations, status);
    manager->reinitializeIqPrimitives(status);
  }
  ~Rig() {
    manager.reset();
    maps.reset();
    tap.reset();
    whole.reset();
    window.reset();
    nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar), 0);
    simulated.pci().detach();
    kalsim::reset();
  }

  // Setting set 0 or 1, through the manager.
  void configure(int set) {
    const ConfigV1ki::SwitchSetting routing{set == 0 ? 81u : 83u, {0x80, 1, 0}};
    manager->setSwitches(&routing, 1, status);
    const wqtiqk::CommonModeSetting codes[] = {{{0x201, 0, 0}, set == 0 ? 0x8000u : 0x8001u},
                                               {{0x201, 10, 0}, set == 0 ? 0x8000u : 0x7FFFu}};
    manager->setCommonMode(&codes[0], 1, status);
    manager->setCommonMode(&codes[1], 1, status);
    const wqtiqk::SignalingModeSetting signaling{{0x80, 10, 0}, static_cast<uint8_t>(set)};
    manager->setSignalingMode(&signaling, status);
    const ConfigV1_MessageType apply{1};
    const unsigned int acquisition[] = {256, 261, 264};
    const unsigned int acquisitionCount = 3;
    manager->IQConfigV1_sendMessage(4, 0, acquisition, &acquisitionCount, &apply, status);
    const unsigned int generation[] = {256, 261};
    const unsigned int generationCount = 2;
    manager->IQConfigV1_sendMessage(4, 1, generation, &generationCount, &apply, status);
  }

  // Card-register writes since the last reset, by "map register".
  std::map<std::string, uint64_t> cardWrites() {
    std::map<std::string, uint64_t> writes;
    for (const char* name : kCardMaps) {
      const board::PlacedMap* placed = board::RegisterWriteCounts::find(name);
      if (placed == nullptr) continue;
      for (const auto& count : simulated.writeCounts().byRegister(*placed)) {
        writes[std::string(name) + " " + count.reg->path] += count.writes;
      }
    }
    return writes;
  }

  board::Board simulated;
  kalsim::pci::Function* function = nullptr;
  uint64_t physical = 0;
  volatile uint8_t* bar = nullptr;
  std::optional<qxvyr::IoAccessorMappedPci> window;
  std::optional<qxvyr::IoAccessorMappedPci> whole;
  std::optional<Tap> tap;
  tStatus status;
  std::optional<nQX9713K000::RegisterMapCollection> maps;
  nQX9713K000::DeviceSpecificCapabilities capabilities;
  rfkyoreserve_impl::DeviceActivityAccessManager activities{kFailure, kFailure, kFailure, kFailure, kFailure};
  rfkyoreserve_impl::ReservationManager reservations{&activities, idle, kFailure, kFailure, kFailure, kFailure,
                                                      kFailure};
  std::optional<nQX9713K000::PrimitiveManager> manager;
};

void BM_ConfigureTwiceThroughTheManager(benchmark::State& state) {
  Rig rig;
  int set = 1;
  int64_t managerNs = 0;
  int64_t directNs = 0;
  bool wrongCounts = false;
  std::vector<Tap::Access> accesses;
  tStatus direct;
  for (auto _ : state) {
    rig.simulated.writeCounts().reset();
    accesses.clear();
    rig.tap->log = &accesses;
    const int64_t start = threadNs();
    rig.configure(set);
    const int64_t middle = threadNs();
    rig.tap->log = nullptr;
    // The same accesses straight on the register window.
    for (const Tap::Access& access : accesses) {
      if (access.write) {
        rig.window->write32(access.address, access.value, direct);
      } else {
        benchmark::DoNotOptimize(rig.window->read32(access.address, direct));
      }
    }
    const int64_t end = threadNs();
    managerNs += middle - start;
    directNs += end - middle;
    // Each changed register once (the replay wrote them once more).
    std::map<std::string, uint64_t> expected;
    for (const std::string& reg : kChangedRegisters) expected[reg] = 2;
    if (rig.cardWrites() != expected) wrongCounts = true;

    rig.simulated.writeCounts().reset();
    rig.configure(set);
    if (rig.simulated.writeCounts().total() != 0) wrongCounts = true;
    set = 1 - set;
  }
  state.counters["first_over_direct"] = static_cast<double>(managerNs) / static_cast<double>(directNs);
  state.counters["first_pass_writes"] = static_cast<double>(kChangedRegisters.size());
  if (rig.status.getCode() != 0 || direct.getCode() != 0) {
    goalMissed = true;
    state.SkipWithError("a request failed");
  } else if (wrongCounts) {
    goalMissed = true;
    state.SkipWithError("not exactly one write per changed card register, or a write in the second pass");
  }
}
BENCHMARK(BM_ConfigureTwiceThroughTheManager);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::counter("first pass through the manager / the same accesses on the window (goal <= 2)",
                       "BM_ConfigureTwiceThroughTheManager", "first_over_direct"),
  }) != 0 || goalMissed ? 1 : 0;
}
