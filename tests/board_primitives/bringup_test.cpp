// The IQ bring-up on the simulated board (the cards touched in order, the power-ups' waits) and the
// list-state listeners a list session gets.
#include <map>
#include <string>
#include <utility>

#include "manager_rig.h"
#include "platform/time/timebase.h"

namespace bptest {
namespace {

// Passes 32-bit accesses on and notes each write with its bus address and the virtual time.
class WriteTap : public qxvyr::kernel::IIoAccessor {
public:
  explicit WriteTap(qxvyr::kernel::IIoAccessor* inner) : inner_(inner) {}
  uint32_t read32(uint32_t offset, tStatus& status) override { return inner_->read32(offset, status); }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    writes.push_back({offset, kalsim::clock::peekNs()});
    inner_->write32(offset, value, status);
  }
  std::vector<std::pair<uint32_t, uint64_t>> writes;

private:
  qxvyr::kernel::IIoAccessor* inner_;
};

// Which part of the IQ bring-up a bus address belongs to (empty: none of them alone; the output
// card's clocking rail is also the multimeters').
std::string partOf(uint32_t address) {
  struct Range {
    uint32_t first, last;
    const char* part;
  };
  static const Range kRanges[] = {
      {0x22100, 0x221FF, "calibration synthesizer"}, {0x22300, 0x223FF, "calibration synthesizer"},
      {0x1E0C0, 0x1E0FF, "cross switch"},            {0x22200, 0x222FF, "multimeters"},
      {0x1E200, 0x1E2FF, "multimeters"},             {0x1C0D0, 0x1C0EF, "sensors"},
      {0x200D0, 0x200EF, "sensors"},                 {0x200A4, 0x200AB, "output power"},
      {0x20300, 0x2031F, "output switch"},           {0x20100, 0x2011F, "output common mode"},
      {0x20380, 0x2039F, "output common mode"},      {0x1C0A0, 0x1C0BF, "input power"},
      {0x1C100, 0x1C11F, "input common mode"},       {0x1C380, 0x1C39F, "input common mode"},
      {0x1C300, 0x1C31F, "input switches and signaling"},
  };
  for (const Range& range : kRanges) {
    if (address >= range.first && address <= range.last) return range.part;
  }
  return "";
}

class IqBringUp : public ManagerOnBoard {
protected:
  void SetUp() override {
    ManagerOnBoard::SetUp();
    tStatus status;
    tap.emplace(&*window);
    tapped.emplace(&*whole, &*tap, 0x7713, status);
    manager.emplace(nullptr, &capabilities, *tapped, &reservations.manager, status);
    ASSERT_EQ(status.getCode(), 0);
    tap->writes.clear();
  }
  void TearDown() override {
    manager.reset();
    tapped.reset();
    tap.reset();
    ManagerOnBoard::TearDown();
  }
  static double tickMs() { return nQX9713K000::nQXAPAL000::tTimebaseEfficient::getTickSize() / 1000.0; }
  // Waits of these lengths with one tick each, counted in whole ticks, plus a millisecond.
  static double mostMs(std::initializer_list<double> waits) {
    double total = 1.0;
    for (double ms : waits) total += std::ceil((ms + tickMs()) / tickMs()) * tickMs();
    return total;
  }

  std::optional<WriteTap> tap;
  std::optional<nQX9713K000::RegisterMapCollection> tapped;
};

TEST_F(IqBringUp, TouchesTheCardsInOrderAndEachPowerUpTakesItsWaits) {
  tStatus status;
  manager->reinitializeIqPrimitives(status);
  ASSERT_EQ(status.getCode(), 0);

  // The parts in the order of their first writes, each finished before the next begins.
  std::vector<std::string> parts;
  std::map<std::string, std::pair<size_t, size_t>> spans;
  std::map<std::string, uint64_t> firstAt;
  for (size_t index = 0; index < tap->writes.size(); ++index) {
    const std::string part = partOf(tap->writes[index].first);
    if (part.empty()) continue;
    if (spans.count(part) == 0) {
      parts.push_back(part);
      spans[part] = {index, index};
      firstAt[part] = tap->writes[index].second;
    }
    spans[part].second = index;
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"calibration synthesizer", "cross switch", "multimeters", "sensors",
                                             "output power", "output switch", "output common mode", "input power",
                                             "input common mode", "input switches and signaling"}));
  for (size_t k = 1; k < parts.size(); ++k) {
    EXPECT_LT(spans[parts[k - 1]].second, spans[parts[k]].first) << parts[k - 1] << " before " << parts[k];
  }
  // From the output card's first switching-rail write (after its clocking rail and first wait).
  const double outMs = static_cast<double>(firstAt["output switch"] - firstAt["output power"]) / 1e6;
  EXPECT_GE(outMs, 1070.0);
  EXPECT_LE(outMs, mostMs({10, 10, 10, 10, 500, 500, 10, 10, 10}));
  const double inMs = static_cast<double>(firstAt["input common mode"] - firstAt["input power"]) / 1e6;
  EXPECT_GE(inMs, 1050.0);
  EXPECT_LE(inMs, mostMs({10, 10, 500, 500, 10, 10, 10}));
}

// A list session that notes the listeners it is given.
class NotingSession : public listmodek::Session {
public:
  NotingSession(uint8_t subsystem, tStatus& status) : listmodek::Session(subsystem, nullptr, nullptr, status) {}
  void addStateListener(listmodek::iListStateListener* listener, tStatus& status) override {
    if (status.isNotFatal()) added.push_back(listener);
  }
  void addSnoopingListener(listmodek::iListSnoopingListener* listener, tStatus& status) override {
    if (status.isNotFatal()) added.push_back(listener);
  }
  std::vector<const void*> added;
};

TEST_F(ManagerOnBoard, ListSessionsGetTheirSidesListenersThenTheSnoopingListener) {
  ASSERT_EQ(build(), 0);
  const PrimitiveManager& m = *manager;
  using State = listmodek::iListStateListener;
  const void* snooping = static_cast<listmodek::iListSnoopingListener*>(m.clockPrimitive());

  // Without engine resources nothing is added, not even the snooping listener.
  {
    tStatus status;
    NotingSession session(ertest::kAcq, status);
    manager->addListStateListeners(session, status);
    EXPECT_EQ(status.getCode(), kObjectMissing);
    EXPECT_TRUE(session.added.empty());
  }
  manager->setInstructionFrameworkResources(resources());
  struct Case {
    const char* what;
    uint8_t subsystem;
    int64_t code;
    std::vector<const void*> listeners;
  } cases[] = {
      {"acquisition", ertest::kAcq, 0,
       {static_cast<State*>(m.getAdcPrimitive()), static_cast<State*>(m.getIqInCommonMode()),
        static_cast<State*>(m.getIqInSwitches()), static_cast<State*>(m.getIqInSignaling()),
        static_cast<State*>(m.getCrossSwitch()), static_cast<State*>(m.getDifferentialDmm0()), snooping}},
      {"generation", ertest::kGen, 0,
       {static_cast<State*>(m.dacPrimitive()), static_cast<State*>(m.getIqOutSwitch()),
        static_cast<State*>(m.getIqOutCommonMode()), static_cast<State*>(m.getDacGain()),
        static_cast<State*>(m.getSingleEndedDmm()), static_cast<State*>(m.getDifferentialDmm1()),
        static_cast<State*>(m.getCalSynth()), static_cast<State*>(m.getIqInSwitches()), snooping}},
      {"neither", 7, kNotTaken, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tStatus status;
    NotingSession session(c.subsystem, status);
    manager->addListStateListeners(session, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(session.added, c.listeners);
  }
}

} // namespace
} // namespace bptest
