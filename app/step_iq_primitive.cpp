// One IQ daughter-card primitive over the device's register maps on the simulated board: it is
// built with a settling service on recording stand-in controls (every component taught), reset
// (message 8; the DAC gain: gain 9 and message 1), and each write (bus address, value, strobes) and
// each settle is shown; then message 1 again must write nothing. The board's write counts say
// what reached it. --iq-primitive NAME picks the primitive.
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "iq_primitives/dac_gain_primitive.h"
#include "iq_primitives/iq_common_mode_primitives.h"
#include "iq_primitives/iq_cross_switch_signaling.h"
#include "iq_primitives/iq_in_switches_primitive.h"
#include "iq_primitives/iq_out_switch_primitive.h"
#include "sim_steps.h"
#include "support/settling_recorder.h"

namespace step_iq_primitive {
namespace {

// The parts of the driver whose codes the step prints: the IQ cards' primitives.
constexpr sim::Parts kAnswered = sim::Part::Primitives;

using ConfigV1ki::ComponentUID;
using nQXAPALS100::tStatus;
constexpr char kStep[] = "iq-prim";

// checkName accepts exactly these names, and runIqPrimitive compares against the same strings. Its
// last branch takes whatever is left as the DAC gain, so a name added here needs its own branch
// there.
const char* const kNames[] = {"out-switch",      "in-switches",    "cross-switch", "signaling",
                              "out-common-mode", "in-common-mode", "dac-gain"};

std::string chosen = "out-switch";

// Returns an empty string for a known name. The list of names is built up during the search and is
// used when no entry matched.
std::string checkName(const std::string& name) {
  std::string names;
  for (const char* known : kNames) {
    if (name == known) return "";
    names += names.empty() ? known : std::string(", ") + known;
  }
  return "no IQ primitive \"" + name + "\"; the names are " + names;
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--iq-primitive", "NAME", chosen,
               "Reset one IQ daughter-card primitive over the device's register maps and show its writes and "
               "settles, then send message 1 again (out-switch, in-switches, cross-switch, signaling, "
               "out-common-mode, in-common-mode, dac-gain)",
               checkName);
}

// Logs the writes of the maps it is put under and passes every access on.
class WriteLog : public qxvyr::kernel::IIoAccessor {
public:
  struct Entry {
    uint32_t address;
    uint32_t value;
  };
  // Keeps a reference to the caller's vector and a plain pointer to the inner accessor, so both
  // must outlive the log.
  WriteLog(qxvyr::kernel::IIoAccessor* inner, std::vector<Entry>& entries) : entries(entries), inner_(inner) {}
  uint64_t read64(uint32_t offset, tStatus& status) override { return inner_->read64(offset, status); }
  uint32_t read32(uint32_t offset, tStatus& status) override { return inner_->read32(offset, status); }
  uint16_t read16(uint32_t offset, tStatus& status) override { return inner_->read16(offset, status); }
  uint8_t read8(uint32_t offset, tStatus& status) override { return inner_->read8(offset, status); }
  void write64(uint32_t offset, uint64_t value, tStatus& status) override { inner_->write64(offset, value, status); }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    // Of all the accesses, 32-bit writes are the ones recorded. A write that arrives with a fatal
    // status is forwarded but not listed. The entry is made before the inner call, so it shows
    // what was asked for, not that the write succeeded.
    if (status.isNotFatal()) entries.push_back({offset, value});
    inner_->write32(offset, value, status);
  }
  void write16(uint32_t offset, uint16_t value, tStatus& status) override { inner_->write16(offset, value, status); }
  void write8(uint32_t offset, uint8_t value, tStatus& status) override { inner_->write8(offset, value, status); }
  void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                  tStatus& status) override {
    inner_->writeBlock(offset, data, byteCount, elementSize, stride, status);
  }
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                 tStatus& status) override {
    inner_->readBlock(offset, buffer, byteCount, elementSize, stride, status);
  }
  std::vector<Entry>& entries;

private:
  qxvyr::kernel::IIoAccessor* inner_;
};

// A leaf map put under a write log for the step, and back under its own accessor after it.
class Watched {
public:
  // Puts a log between the map and its accessor. The logs of all watched maps append to the same
  // entries_, which keeps writes to different maps in the order they were issued. The map must
  // outlive this object, and each map may be watched just once: the accessors are put back in
  // watch order, so a second watch would leave the map pointing at the first log.
  template <class Map>
  void watch(Map& map) {
    logs_.push_back(std::make_unique<WriteLog>(map.getAccessor(), entries_));
    WriteLog* log = logs_.back().get();
    // Read before setAccessor replaces it; afterwards the map would hand back the log instead of
    // its own accessor.
    qxvyr::kernel::IIoAccessor* own = map.getAccessor();
    map.setAccessor(log);
    restore_.push_back([&map, own] { map.setAccessor(own); });
  }
  template <class Reg>
  void strobes(const Reg& reg) {
    // Remembers which bits of the register at this bus address are pulses, so that showWrites can
    // pick them out of a written value.
    pulses_.push_back({reg.busAddress, static_cast<uint32_t>(Reg::kPulseMask)});
  }
  ~Watched() {
    // The destructor body runs before the members are destroyed, so the maps let go of the logs
    // while the logs still exist.
    for (auto& back : restore_) back();
  }
  std::vector<WriteLog::Entry> take() {
    std::vector<WriteLog::Entry> all;
    // Swapping empties entries_ but leaves the vector object in place, so the references held by
    // the logs stay valid and the next writes start a new list.
    all.swap(entries_);
    return all;
  }
  uint32_t pulseMask(uint32_t address) const {
    for (const auto& p : pulses_) {
      if (p.first == address) return p.second;
    }
    // An address without a registered mask gives 0, so its writes are shown with no strobes.
    return 0;
  }

private:
  std::vector<WriteLog::Entry> entries_;
  std::vector<std::unique_ptr<WriteLog>> logs_;
  std::vector<std::function<void()>> restore_;
  std::vector<std::pair<uint32_t, uint32_t>> pulses_;
};

// The register's name where the board's layout places it (the shortest path).
std::string registerName(uint32_t address) {
  const board::PlacedRegister* best = nullptr;
  for (const board::PlacedRegister& reg : board::RegisterWriteCounts::registers()) {
    // Several placements can share a bus address. The strict comparison keeps the first one found
    // among paths of equal length.
    if (reg.busAddress == address && (best == nullptr || std::strlen(reg.path) < std::strlen(best->path))) best = &reg;
  }
  if (best == nullptr) return "?";
  return std::string(board::RegisterWriteCounts::placements()[best->placement].map) + " " + best->path;
}

// Takes the log, so a write is shown once. The strobes are the written bits that fall inside the
// register's pulse mask: a value of 0x00000105 under a mask of 0x00000104 shows strobes 0x00104.
void showWrites(Watched& watched) {
  const std::vector<WriteLog::Entry> writes = watched.take();
  for (const WriteLog::Entry& write : writes) {
    const uint32_t strobes = write.value & watched.pulseMask(write.address);
    sim::report(kStep, "  write bus 0x%05X <- 0x%08X  strobes 0x%05X  %s", write.address, write.value, strobes,
                registerName(write.address).c_str());
  }
}

void showSettles(qxtest::SettlingRecorder& settling) {
  for (const qxtest::Settle& settle : settling.take()) {
    if (settle.kind == qxtest::Settle::AfterIO) {
      sim::report(kStep, "  settle {0x%X, %u, %u} after IO", settle.uid.kind, settle.uid.index, settle.uid.subIndex);
    } else {
      // The service sees the size of a change: a rise from 0 or a fall to 0.
      const bool rise = settle.kind == qxtest::Settle::Rise;
      // The record holds one amount and a direction, so the other end is printed as 0: an amount
      // of 0x40 reads 0x0 -> 0x40 for a rise and 0x40 -> 0x0 for a fall.
      sim::report(kStep, "  settle {0x%X, %u, %u} 0x%X -> 0x%X", settle.uid.kind, settle.uid.index,
                  settle.uid.subIndex, rise ? 0u : settle.amount, rise ? settle.amount : 0u);
    }
  }
}

void showBoardCounts(const board::Board& simulated) {
  for (const auto& map : simulated.writeCounts().byMap()) {
    // Writes counted in the module's own map are left out of the listing.
    if (std::strcmp(map.map->map, "ModuleRegMap") == 0) continue;
    sim::report(kStep, "  board counted %llu writes in %s at 0x%05X", static_cast<unsigned long long>(map.writes),
                map.map->map, map.map->busBase);
  }
}

bool runIqPrimitive(sim::Context& context) {
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  auto* simulated = static_cast<board::Board*>(context.board);
  // A missing device gives a null collection, so one test below covers both cases.
  nQX9713K000::RegisterMapCollection* maps = device != nullptr ? device->getRegisterMapCollection() : nullptr;
  if (maps == nullptr || simulated == nullptr) {
    sim::report(kStep, "no register-map collection (the device is not started)");
    return false;
  }
  // Checked whichever primitive was chosen, because references to both calibration maps are formed
  // below before the name is looked at.
  if (maps->getIqCal0CpldRegMap() == nullptr || maps->getIqCalExt0CpldRegMap() == nullptr) {
    sim::report(kStep, "this board variant has no calibration cards");
    return false;
  }
  // Declared ahead of the primitive, which receives a pointer to its handler, and therefore
  // destroyed after it.
  qxtest::SettlingRecorder settling;
  // The component ids that the switch, signaling and DAC gain primitives are built with. All of
  // them are taught whichever primitive runs; an id changed in a constructor call below has to
  // change here too.
  const ComponentUID fixed[] = {{0x80, 1, 0},  {0x80, 12, 0}, {0x80, 13, 0}, {0x80, 14, 0}, {0x80, 15, 0},
                                {0x80, 0, 0},  {0x80, 31, 0}, {0x80, 32, 0}, {0x80, 2, 0},  {0x80, 3, 0},
                                {0x80, 4, 0},  {0x80, 5, 0},  {0x80, 6, 0},  {0x80, 30, 0}, {0x80, 10, 0},
                                {1, 26, 0}};
  for (const ComponentUID& uid : fixed) settling.teachFixed(uid);
  // The ids of the two common-mode primitives: the first row belongs to the output side, the
  // second to the input side.
  const ComponentUID deltas[] = {{0x201, 10, 0}, {0x201, 11, 0}, {0x201, 12, 0},
                                 {0x201, 0, 0},  {0x201, 1, 0},  {0x201, 2, 0}};
  for (const ComponentUID& uid : deltas) settling.teachDelta(uid);
  qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
  cbak::SettlingTimerHandler* handler = &settling.handler();

  auto& out = *maps->getIqOut0CpldRegMap();
  auto& in = *maps->getIqIn0CpldRegMap();
  auto& cal = *maps->getIqCal0CpldRegMap();
  auto& calExt = *maps->getIqCalExt0CpldRegMap();
  auto& rx = maps->getRxBasebandEndpoint()->rxBaseband;
  auto& dac = maps->getTxBasebandEndpoint()->dac38j84;

  tStatus built;
  // Declared before the primitive, so the primitive is destroyed first, while the logs are still
  // in place, and the maps get their own accessors back after that.
  Watched watched;
  // reset: message 8 (the DAC gain: gain 9, message 1); apply: message 1.
  std::function<void(tStatus&)> reset, apply;
  std::unique_ptr<cbak::iPrimitive> primitive;
  const std::string name = chosen;
  if (name == "out-switch") {
    // The typed pointer is kept for the lambdas because they call sendMessages on the concrete
    // class. Ownership goes to primitive, which stays alive until after both calls.
    auto* p = new wqtiqk::IqOutSwitchPrimitive(&out.signalPath, {0x80, 1, 0}, {0x80, 12, 0}, {0x80, 13, 0},
                                               {0x80, 14, 0}, {0x80, 15, 0}, listeners, handler, built);
    primitive.reset(p);
    // The map is watched after the constructor has run, so the log holds nothing written during
    // construction. The other branches keep the same order.
    watched.watch(out.signalPath);
    watched.strobes(out.signalPath.iqOutAmplifierRoutingControl);
    const auto send = [p](uint32_t type, tStatus& s) {
      // sendMessages takes a count and a pointer to ids, here a single one that lives for the
      // duration of the call.
      const unsigned int id = 256;
      p->sendMessages(1, &id, 1, ConfigV1_MessageType{type}, s);
    };
    reset = [send](tStatus& s) { send(8, s); };
    apply = [send](tStatus& s) { send(1, s); };
  } else if (name == "in-switches") {
    // This primitive spans three maps, the input card's, the calibration card's and the receive
    // baseband's, and all three are watched. Pulse masks are registered for the two routing
    // registers, so baseband writes show no strobes.
    primitive.reset(new wqtiqk::IqInSwitchesPrimitive(&in.signalPath, &cal.signalPath, &rx, {0x80, 0, 0},
                                                      {0x80, 31, 0}, {0x80, 32, 0}, {0x80, 2, 0}, {0x80, 3, 0},
                                                      {0x80, 4, 0}, {0x80, 5, 0}, {0x80, 6, 0}, listeners, handler,
                                                      built));
    watched.watch(in.signalPath);
    watched.watch(cal.signalPath);
    watched.watch(rx);
    watched.strobes(in.signalPath.iqInAmplifierRoutingControl);
    watched.strobes(cal.signalPath.calSignalSourceSelectRouting);
  } else if (name == "cross-switch") {
    primitive.reset(new wqtiqk::IqCrossSwitchPrimitive(&calExt.signalPath, {0x80, 30, 0}, listeners, handler, built));
    watched.watch(calExt.signalPath);
    watched.strobes(calExt.signalPath.signalSourceSelectRouting);
  } else if (name == "signaling") {
    // Works on the same signal path map as the in-switches and watches the same routing register
    // for strobes.
    primitive.reset(new wqtiqk::IqInSignalingPrimitive(&in.signalPath, {0x80, 10, 0}, listeners, handler, built));
    watched.watch(in.signalPath);
    watched.strobes(in.signalPath.iqInAmplifierRoutingControl);
  } else if (name == "out-common-mode" || name == "in-common-mode") {
    // The two sides differ in their maps and component ids. The constructors take the enclosing
    // vcomControl and bandGap, while the logs go on the leaf maps inside them, whose accessors
    // carry the writes.
    if (name == "out-common-mode") {
      primitive.reset(new wqtiqk::IqOutCommonModePrimitive(&out.vcomControl, &out.bandGap, {0x201, 10, 0},
                                                           {0x201, 11, 0}, {0x201, 12, 0}, listeners, handler,
                                                           built));
      watched.watch(out.vcomControl.vcom);
      watched.watch(out.bandGap.ad5683);
      watched.strobes(out.vcomControl.vcom.iqVcomControl);
    } else {
      primitive.reset(new wqtiqk::IqInCommonModePrimitive(&in.vcomControl, &in.bandGap, {0x201, 0, 0},
                                                          {0x201, 1, 0}, {0x201, 2, 0}, listeners, handler, built));
      watched.watch(in.vcomControl.vcom);
      watched.watch(in.bandGap.ad5683);
      watched.strobes(in.vcomControl.vcom.iqVcomControl);
    }
  } else {
    // Kept as the concrete type because ConfigV1_setGains is called on it.
    auto* p = new nQX9713K000::BasecardDacGainPrimitive(&dac, listeners, handler, {1, 26, 0}, built);
    primitive.reset(p);
    watched.watch(dac);
    reset = [p](tStatus& s) {
      const ConfigV1ki::GainSetting nine{9, {1, 26, 0}};
      // The gain has to be set before message 1 is sent. The later apply sends message 1 alone,
      // with the gain unchanged, which is why it is expected to write nothing.
      p->ConfigV1_setGains(8, &nine, 1, s);
      p->ConfigV1_sendMessage(1, 8, ConfigV1_MessageType{1}, s);
    };
    apply = [p](tStatus& s) { p->ConfigV1_sendMessage(1, 8, ConfigV1_MessageType{1}, s); };
  }
  // An empty function marks the branches without their own sender. They differ just in the id they
  // are addressed by, so one pair of lambdas serves them all.
  if (!reset) {
    cbak::iPrimitive* p = primitive.get();
    // The final 261 covers both common-mode primitives; the out-switch and the DAC gain do not get
    // here.
    const unsigned int id = name == "in-switches" ? 256 : name == "cross-switch" ? 265 : name == "signaling" ? 264 : 261;
    reset = [p, id](tStatus& s) { p->ConfigV1_sendMessage(id, ConfigV1_MessageType{8}, s); };
    apply = [p, id](tStatus& s) { p->ConfigV1_sendMessage(id, ConfigV1_MessageType{1}, s); };
  }
  // The component count is the 16 fixed ids plus the 6 delta ids, 22 in all. The 6 is written out
  // and has to follow the deltas array.
  sim::report(kStep,
              "%s over the device's register maps, %u listener records; settling on recording stand-in "
              "controls, %zu components taught: %s",
              name.c_str(), static_cast<unsigned>(listeners.size()), sizeof fixed / sizeof fixed[0] + 6,
              sim::statusText(built.getCode(), kAnswered).c_str());
  // Tested after the report, so a failed construction still prints its status. Returning here also
  // puts the maps' accessors back, through the destructor of watched.
  if (built.isFatal()) return false;

  // Zeroed right before the reset, so the counts shown leave out whatever construction wrote.
  simulated->writeCounts().reset();
  tStatus status;
  reset(status);
  sim::report(kStep, "%s %s: %s", name.c_str(), name == "dac-gain" ? "gain 9, message 1" : "message 8",
              sim::statusText(status.getCode(), kAnswered).c_str());
  showWrites(watched);
  showSettles(settling);
  showBoardCounts(*simulated);

  // Zeroed again, so that the total read below belongs to the repeated message alone.
  simulated->writeCounts().reset();
  tStatus again;
  apply(again);
  const uint64_t repeated = simulated->writeCounts().total();
  // The logged writes are dropped here: the repeat is judged by the board's own count, which is
  // also what the report prints.
  watched.take();
  sim::report(kStep, "%s message 1: %llu writes (%s)", name.c_str(), static_cast<unsigned long long>(repeated),
              sim::statusText(again.getCode(), kAnswered).c_str());
  showSettles(settling);
  // Passes when both calls ended without a fatal status and the repeat reached the board with no
  // write at all. Settles of the repeat are shown but do not affect the result.
  return status.isNotFatal() && again.isNotFatal() && repeated == 0;
}

sim::StepRegistration iqPrimitive(450, kStep, runIqPrimitive, addOptions);

} // namespace
} // namespace step_iq_primitive
