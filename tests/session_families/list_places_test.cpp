// Two clients of the started device, one compiling a list and one sending requests directly, on the
// components both share: whatever a compile captured is written in full by the other client's next
// direct request, whether the compile goes on or its client closes in mid-compile; and the
// settings each stages for its next apply stay its own place's (the list's or the hardware's).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kalsim/kalsim.h"
#include "session_families/list_device.h"

namespace nQX9713K000 {
// The IQ daughter-card stage failed (or ready again), the instrument FPGA still ready.
class DeviceReadinessProbe {
public:
  // Each stage is first replaced by a default status, so a call with failed = false only clears
  // both, and a call with true sets the code on a fresh status. Both stages change together, while
  // the FPGA's own readiness is left as it was.
  static void setIqFailed(tDeviceRfVyr& device, bool failed) {
    for (nQXAPALS100::tStatus* stage : {&device.iqDaughterCardStatus_, &device.overallStatus_}) {
      *stage = nQXAPALS100::tStatus();
      if (failed) stage->setCode(-52010, "test", __FILE__, __LINE__);
    }
  }
};
} // namespace nQX9713K000

namespace {

namespace ops = nQX9713K000::nRequests;
using listdevice::kAcq;
using listdevice::kAcquisitionList;
using listdevice::kGen;
using listdevice::kGenerationList;
using File = kalsim::user::File;

// These paths live at namespace scope because requests carry the address of their data and
// bindPath() keeps a reference to them. A path built inside a test would have to outlive each
// request that points at it.
const std::vector<uint32_t> kPlacesGenTriggers = listdevice::callerPath({{2400, 0}, {2402, 0}});
const std::vector<uint32_t> kPlacesGenOffset = listdevice::callerPath({{2400, 0}, {1620, 0}, {1614, 0}});
// Where a case's value lands: an engine's subsystem, or (kCards) the IQ daughter cards' registers.
constexpr uint8_t kCards = 0;
constexpr uint32_t kCardsBar = 0x2C000;      // the input card's bus address 0x1C000 in BAR 0
// Exclusive bound: snapshot() reads the 0x8000 bytes from kCardsBar up to here as 8192 words of 32
// bits.
constexpr uint32_t kCardsEnd = 0x34000;      // past the calibration card
// Must lie inside kCardsBar..kCardsEnd and on a 4-byte step, since the staging test looks this
// address up as a key of the cards' snapshot.
constexpr uint32_t kOutRoutingBar = 0x30300; // the output card's routing register (bus 0x20300)
// The message id iqApply() sends unless told otherwise; together with instance 1 it applies what
// iqRouting() staged.
constexpr uint32_t kOutSwitchId = 256;

const std::vector<uint32_t> kPlacesGenShift = listdevice::callerPath({{2400, 0}, {1620, 0}, {1616, 0}});
const std::vector<uint32_t> kPlacesGenEqualizer = listdevice::callerPath({{2400, 0}, {1620, 0}, {1615, 0}});
const std::vector<uint32_t> kPlacesGenResampler = listdevice::callerPath({{2400, 0}, {1620, 0}, {1617, 0}});
const std::vector<uint32_t> kPlacesGenCalOut = listdevice::callerPath({{2400, 0}, {1620, 0}, {1682, 0}});
const std::vector<uint32_t> kPlacesAcqImpairments = listdevice::callerPath({{2401, 0}, {1620, 0}, {1618, 0}});
const std::vector<uint32_t> kPlacesAcqTrigger = listdevice::callerPath({{2401, 0}, {1620, 0}, {1619, 0}});

// The raw integer is stored as given, not scaled by the format, so callers pass a value that
// already fits the word they name. Two calls with different raw values and one format therefore
// differ in the raw field alone.
ops::Number placesNumber(int64_t raw, uint8_t isSigned, uint8_t word, int16_t integer) {
  ops::Number n{};
  n.raw = raw;
  n.format = {isSigned, word, integer};
  return n;
}

// One request family that commits a value a compile can capture: the list A compiles on, where the
// value lands, the contexts each client binds first, and the request(s) that send one of two
// distinct values (0 or 1).
struct PlacesCase {
  // Used only in the failure traces, to tell which row of the table was running.
  const char* family;
  // Compared by address to decide whether a list is the case's own, so it must point at
  // kGenerationList or kAcquisitionList themselves, never at a copy with the same contents.
  const std::vector<uint32_t>* list;
  // Chooses what snapshot() reads. kCards also makes the tests leave out the steps that make sense
  // only for an engine's subsystem.
  uint8_t subsystem;
  // May be empty, for families that need no context of their own; callers test it before the call.
  // Otherwise it returns 0 on success and runs once on each client that will send.
  std::function<int32_t(File&)> bind;
  // Takes the value's index, not the value. It returns 0, or the first nonzero code of its
  // requests, in which case the later ones are not sent.
  std::function<int32_t(File&, int)> send;
  // Last member, so the rows that land in plain registers can leave it out of their initializer
  // and get 0.
  uint8_t equalizerOf = 0; // nonzero: the value lands in that engine's equalizer model instead
};

// Fixture that judges requests by the board's state, not by the driver's answers alone. A test
// snapshots the registers under both values, keeps the addresses that moved, and later compares
// only those, so registers the value doesn't touch cannot fail or mask a case.
class ListPlaces : public listdevice::ListDeviceTest {
protected:
  using Snapshot = std::map<uint64_t, uint64_t>;

  // The engine's registers (its own and the element blocks at 0x100, the DSP blocks at 0x1000),
  // or the registers of the IQ daughter cards.
  Snapshot snapshot(const PlacesCase& c) {
    // Ordinary rows go by subsystem. The equalizer row is read from the simulated equalizer model,
    // because its value lands there.
    if (c.equalizerOf == 0) return snapshot(c.subsystem);
    kalsim::activity::notify();
    // Held for the whole copy, so the words all belong to one state of the board.
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    Snapshot words;
    for (const auto& model : board->fpga().dspBlocks().equalizers()) {
      if (model->subsystem() != c.equalizerOf) continue;
      // Key 0 is the scalar and coefficient i has key 1 + i, so a change in either shows up in the
      // same map.
      words[0] = model->scalar();
      // Only the selected bank counts: coefficients written to a bank that isn't selected would
      // not appear here.
      const std::vector<uint64_t>& bank = model->bank(model->selectedBank());
      for (size_t i = 0; i < bank.size(); ++i) words[1 + i] = bank[i];
    }
    // With no model for that engine the map is empty; changed() then finds nothing and the
    // callers' check that something moved fails, so the case cannot pass on no data.
    return words;
  }
  // Covers a fixed set of addresses for a given subsystem. Two snapshots of one subsystem thus
  // have the same keys, which changed() and only() rely on when they look words up with at().
  Snapshot snapshot(uint8_t subsystem) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    Snapshot words;
    if (subsystem == kCards) {
      for (uint32_t offset = kCardsBar; offset < kCardsEnd; offset += 4) {
        uint32_t word = 0;
        // The card model is asked first, by bus address, and the BAR memory is read only when the
        // model gives no answer. The bus address is the BAR offset less 0x10000: offset 0x30300
        // asks for 0x20300.
        if (!board->iqCards().answer(offset - 0x10000, word))
          std::memcpy(&word, board->pci().bar0() + offset, sizeof word);
        words[offset] = word;
      }
      return words;
    }
    // Keys are register numbers, not byte offsets, so neighbours differ by 1. Register 14 of the
    // block at 0x100 has key 0x10E, that is 270.
    for (uint64_t r = 0; r < 0x200; ++r) words[r] = board->fpga().engine().peek(subsystem, r);
    // The gap from 0x200 to 0xFFF is not read, so a value landing there would leave the snapshots
    // equal and trip the callers' check for moved registers.
    for (uint64_t r = 0x1000; r < 0x1280; ++r) words[r] = board->fpga().engine().peek(subsystem, r);
    return words;
  }
  // Takes the addresses from keys and the words from from; the words in keys are ignored. An
  // address that from lacks throws std::out_of_range, so both maps must come from the same kind of
  // snapshot.
  static Snapshot only(const Snapshot& from, const Snapshot& keys) {
    Snapshot picked;
    for (const auto& [address, value] : keys) picked[address] = from.at(address);
    return picked;
  }
  // The registers where the two values differ, with the second's words.
  static Snapshot changed(const Snapshot& first, const Snapshot& second) {
    // Not symmetric: with register 270 at 61 in the first and 62 in the second, the result is
    // {270: 62}. Equal snapshots give an empty map, which the tests treat as a failed setup.
    Snapshot d;
    for (const auto& [address, value] : second)
      if (first.at(address) != value) d[address] = value;
    return d;
  }

  // Only stages the routing of the output switch; the register changes when iqApply() follows. In
  // a test, value 81 reads back as code 1 and 83 as code 2.
  int32_t iqRouting(File& on, uint32_t value) {
    const ops::ComponentUID uid{0x80, 1, 0};
    // The request carries this struct's address, so the member order is part of the request, and
    // the struct has to live until send() returns.
    struct {
      uint32_t value;
      ops::ComponentUID uid;
    } setting{value, uid};
    return send<ops::IQConfigV1_setSwitches>(on, {qxtest::callerAddress(&setting), 1, 0});
  }
  // Applies what was staged under one message id on one instance. The defaults fit iqRouting();
  // the input-card rows pass instance 0 with their own ids. The id goes by address, and the
  // by-value parameter lives long enough for that.
  int32_t iqApply(File& on, uint32_t instance = 1, uint32_t id = kOutSwitchId) {
    return send<ops::IQConfigV1_sendMessage>(on, {instance, qxtest::callerAddress(&id), 1, 1, 0});
  }
  // The same staging request as iqRouting(), with the component left to the caller. It too needs
  // an iqApply() with the matching instance and id.
  int32_t iqSwitch(File& on, ops::ComponentUID uid, uint32_t value) {
    struct {
      uint32_t value;
      ops::ComponentUID uid;
    } setting{value, uid};
    return send<ops::IQConfigV1_setSwitches>(on, {qxtest::callerAddress(&setting), 1, 0});
  }
  // Turns a member such as bindOp<Op> and a path into the one-argument call that PlacesCase::bind
  // expects.
  std::function<int32_t(File&)> bindPath(const std::vector<uint32_t>& path,
                                         int32_t (ListPlaces::*bind)(File&, const std::vector<uint32_t>&)) {
    // The path is captured by reference and the fixture by pointer, so the result must not outlive
    // either; the namespace-scope paths and a table used within one test meet this.
    return [this, &path, bind](File& f) { return (this->*bind)(f, path); };
  }
  // Works for each session-context request that takes the path's address, its length and a
  // trailing 0. The op is a template argument so that one body serves the rows bound through
  // bindPath().
  template <class Op>
  int32_t bindOp(File& f, const std::vector<uint32_t>& path) {
    return send<Op>(f, {qxtest::callerAddress(path.data()), static_cast<uint32_t>(path.size()), 0});
  }

  // Builds the table anew at each call, with lambdas that hold this fixture. A row must give
  // values 0 and 1 that differ in at least one register snapshot() covers. Where a family stages
  // and then commits, send does both, so a row's send is complete in itself.
  std::vector<PlacesCase> cases() {
    std::vector<PlacesCase> table;
    // Register 14 goes from 61 to 62 while registers 13 and 12 stay at 31 and 500, so the
    // difference between the two values is confined to one field.
    table.push_back({"wgen settings", &kGenerationList, kGen, nullptr, [this](File& f, int v) {
                       ops::wgen_deploySettings2::Request deploy{};
                       deploy.settings.register14 = static_cast<uint16_t>(61 + v);
                       deploy.settings.register13 = 31;
                       deploy.settings.register12 = 500;
                       const int32_t code = send<ops::wgen_deploySettings2>(f, deploy);
                       return code != 0 ? code : send<ops::wgen_commit>(f, {0, 0});
                     }});
    // Register 3 is 0x40 or 0x41; the deploy only stages it and the commit sends it on, a split
    // that the two-engine test takes apart.
    table.push_back({"mra acquisition settings", &kAcquisitionList, kAcq, nullptr, [this](File& f, int v) {
                       ops::mra_deployAcquisitionSettings::Request deploy{};
                       deploy.settings.register3 = 0x40 + v;
                       const int32_t code = send<ops::mra_deployAcquisitionSettings>(f, deploy);
                       return code != 0 ? code : send<ops::mra_commitAcquisitionSettings>(f, {0, 0});
                     }});
    // Both offsets move with v, from 4 and 3 to 5 and 4, while the flag stays set. One request
    // does it all, with no commit to follow.
    table.push_back({"datapath trigger timestamps", &kAcquisitionList, kAcq, nullptr, [this](File& f, int v) {
                       ops::datapath_programTriggerTimestampSettings::Request r{};
                       r.settings.startTriggerOffset.raw = 4 + v;
                       r.settings.referenceTriggerOffset.raw = 3 + v;
                       r.settings.flag = 1;
                       return send<ops::datapath_programTriggerTimestampSettings>(f, r);
                     }});
    // The raw delay is 8 or 12.
    table.push_back({"datapath post-route event delay", &kGenerationList, kGen, nullptr, [this](File& f, int v) {
                       return send<ops::datapath_programPostRouteEventDelay>(f, {placesNumber(8 + 4 * v, 0, 32, 32), 0});
                     }});
    // This request names its engine itself, so the kGen in it has to agree with the row's
    // subsystem.
    table.push_back({"datapath data delay", &kGenerationList, kGen, nullptr, [this](File& f, int v) {
                       return send<ops::datapath_programDataDelay>(f, {kGen, static_cast<int16_t>(5 + v), 0});
                     }});
    table.push_back({"p2p samples to write", &kAcquisitionList, kAcq, nullptr, [this](File& f, int v) {
                       return send<ops::p2p_setNumberOfSamplesToWrite>(f, {1000 + v, 0});
                     }});
    table.push_back({"p2p samples to read", &kGenerationList, kGen, nullptr, [this](File& f, int v) {
                       return send<ops::p2p_setNumberOfSamplesToRead>(f, {0, 2000 + v, 0});
                     }});
    // The value index is itself the setting: 0 leaves scaling off and 1 turns it on.
    table.push_back({"iqmanip scale by two", &kAcquisitionList, kAcq, nullptr, [this](File& f, int v) {
                       return send<ops::iqmanip_programScaleDataByTwo>(f, {0, static_cast<uint8_t>(v), 0});
                     }});
    // The context must be bound before the trigger is programmed. Only the edge changes, 0 or 1,
    // on trigger 2 with a fixed type.
    table.push_back({"trig trigger", &kGenerationList, kGen,
                     [this](File& f) {
                       return send<ops::trig_setSessionContext>(
                           f, {qxtest::callerAddress(kPlacesGenTriggers.data()),
                               static_cast<uint32_t>(kPlacesGenTriggers.size()), 0});
                     },
                     [this](File& f, int v) {
                       ops::trig_programTrigger::Request r{};
                       r.triggerId = 2;
                       r.settings.type = 1;
                       r.settings.edge = static_cast<uint32_t>(v);
                       return send<ops::trig_programTrigger>(f, r);
                     }});
    // The bind lambda supplies the 0 that the table's bind signature calls for. The shift halves
    // both gains: 0x100000 and 0x80000 for value 0, 0x80000 and 0x40000 for value 1, so each of
    // the two changes.
    table.push_back({"digitalgain gains", &kGenerationList, kGen,
                     [this](File& f) {
                       bindGain(f);
                       return 0;
                     },
                     [this](File& f, int v) { return commitGain(f, 0x100000 >> v, 0x80000 >> v); }});
    // The shift doubles both offsets: 0x1000 and 0x800 become 0x2000 and 0x1000, all within a
    // signed 18-bit word.
    table.push_back({"digitaloffset offsets", &kGenerationList, kGen,
                     [this](File& f) {
                       return send<ops::digitaloffset_setSessionContext>(
                           f, {qxtest::callerAddress(kPlacesGenOffset.data()),
                               static_cast<uint32_t>(kPlacesGenOffset.size()), 0});
                     },
                     [this](File& f, int v) {
                       const int32_t code = send<ops::digitaloffset_deployOffsetSettings>(
                           f, {0, placesNumber(0x1000 << v, 1, 18, 1), placesNumber(0x800 << v, 1, 18, 1), 0});
                       return code != 0 ? code : send<ops::digitaloffset_sendMessage>(f, {0, 1, 0});
                     }});
    table.push_back({"freqshift shift", &kGenerationList, kGen,
                     bindPath(kPlacesGenShift, &ListPlaces::bindOp<ops::freqshift_setSessionContext>),
                     [this](File& f, int v) {
                       const int32_t code =
                           send<ops::freqshift_deployFrequencyShift>(f, {0, placesNumber(100 + v, 1, 48, 0), 0});
                       return code != 0 ? code : send<ops::freqshift_sendMessage>(f, {0, 1, 0});
                     }});
    table.push_back({"equalizer coefficients", &kGenerationList, kGen,
                     bindPath(kPlacesGenEqualizer, &ListPlaces::bindOp<ops::equalizer_setSessionContext>),
                     [this](File& f, int v) {
                       // All 128 coefficients share one raw value, 1 or 2. The request holds only
                       // the vector's address, so the vector must stay alive until the deploy
                       // returns.
                       std::vector<ops::Number> coefficients(128, placesNumber(1 + v, 1, 18, 1));
                       // The scalar is 0x100000000 or 0x200000000. The ll suffix matters: shifting
                       // a 32-bit int by 32 would be undefined.
                       const int32_t code = send<ops::equalizer_deploySettings>(
                           f, {0, 128, qxtest::callerAddress(coefficients.data()),
                               placesNumber((1ll + v) << 32, 0, 64, 32), 0});
                       return code != 0 ? code : send<ops::equalizer_sendMessage>(f, {0, 0, 0});
                     },
                     kGen});
    // The two rates differ only in the lowest bit of the 48-bit word, so the row also needs the
    // full width to reach the registers.
    table.push_back({"resampler rate", &kGenerationList, kGen,
                     bindPath(kPlacesGenResampler, &ListPlaces::bindOp<ops::resampler_setSessionContext>),
                     [this](File& f, int v) {
                       const int32_t code = send<ops::resampler_deployFractionalResampleRate>(
                           f, {placesNumber(0x400000000000 + v, 0, 48, 1), 0});
                       return code != 0 ? code : send<ops::resampler_sendMessage>(f, {1, 0});
                     }});
    table.push_back({"caloutdsp output settings", &kGenerationList, kGen,
                     bindPath(kPlacesGenCalOut, &ListPlaces::bindOp<ops::caloutdsp_setSessionContext>),
                     [this](File& f, int v) {
                       ops::caloutdsp_configureOutputSettings::Request r{};
                       r.settings.value0 = placesNumber(0x1234 + v, 1, 32, 16);
                       r.settings.value1 = placesNumber(2, 1, 32, 16);
                       return send<ops::caloutdsp_configureOutputSettings>(f, r);
                     }});
    // The eight settings are 1 to 8 for value 0 and 2 to 9 for value 1, so each one changes and no
    // two within a set are equal.
    table.push_back({"impairments settings", &kAcquisitionList, kAcq,
                     bindPath(kPlacesAcqImpairments, &ListPlaces::bindOp<ops::impairments_setSessionContext>),
                     [this](File& f, int v) {
                       ops::impairments_deployImpairmentsSettings::Request r{};
                       for (int i = 0; i < 8; ++i) r.settings[i] = placesNumber(i + 1 + v, 1, 18, 1);
                       const int32_t code = send<ops::impairments_deployImpairmentsSettings>(f, r);
                       return code != 0 ? code : send<ops::impairments_sendMessage>(f, {1, 0});
                     }});
    // Only the edge's value moves, 0x1234 to 0x1235; the flag and the threshold are the same in
    // both.
    table.push_back({"iqDataTrigger power edge", &kAcquisitionList, kAcq,
                     bindPath(kPlacesAcqTrigger, &ListPlaces::bindOp<ops::iqDataTrigger_setSessionContext>),
                     [this](File& f, int v) {
                       ops::PowerEdgeSettings edge{};
                       edge.flag = 1;
                       edge.value = 0x1234 + static_cast<uint32_t>(v);
                       edge.threshold = placesNumber(0x55, 0, 36, 2);
                       const int32_t code = send<ops::iqDataTrigger_deployPowerEdgeSettings>(f, {edge, 0});
                       return code != 0 ? code : send<ops::iqDataTrigger_sendMessage>(f, {0, 0});
                     }});
    // Stages routing 81 or 83 and applies it at once, so nothing stays staged between two sends of
    // this row.
    table.push_back({"IQConfigV1 output switches", &kGenerationList, kCards, nullptr, [this](File& f, int v) {
                       const int32_t code = iqRouting(f, v != 0 ? 83 : 81);
                       return code != 0 ? code : iqApply(f);
                     }});
    // Here the uid comes before the code, the reverse of the switch setting's layout. The code is
    // 0x8000 or 0x8100, and message 261 on instance 1 applies it.
    table.push_back({"IQConfigV1 output common mode", &kGenerationList, kCards, nullptr, [this](File& f, int v) {
                       const ops::ComponentUID uid{0x201, 10, 0};
                       struct {
                         ops::ComponentUID uid;
                         uint32_t code;
                       } setting{uid, 0x8000u + static_cast<uint32_t>(v) * 0x100};
                       const int32_t code =
                           send<ops::IQConfigV1_setCommonMode>(f, {qxtest::callerAddress(&setting), 1, 0});
                       return code != 0 ? code : iqApply(f, 1, 261);
                     }});
    // Message id 256 is also the output switch's; instance 0 instead of 1 is what separates the
    // two.
    table.push_back({"IQConfigV1 input switches", &kAcquisitionList, kCards, nullptr, [this](File& f, int v) {
                       const int32_t code = iqSwitch(f, {0x80, 0, 0}, v != 0 ? 50 : 49);
                       return code != 0 ? code : iqApply(f, 0, 256);
                     }});
    table.push_back({"IQConfigV1 cross switch", &kAcquisitionList, kCards, nullptr, [this](File& f, int v) {
                       const int32_t code = iqSwitch(f, {0x80, 30, 0}, v != 0 ? 114 : 113);
                       return code != 0 ? code : iqApply(f, 0, 265);
                     }});
    // Packed, so the struct is exactly the uid plus one mode byte, with no padding after it.
    table.push_back({"IQConfigV1 input signaling", &kAcquisitionList, kCards, nullptr, [this](File& f, int v) {
                       struct __attribute__((packed)) {
                         ops::ComponentUID uid;
                         uint8_t mode;
                       } setting{{0x80, 10, 0}, static_cast<uint8_t>(v)};
                       const int32_t code =
                           send<ops::IQConfigV1_setSignalingMode>(f, {qxtest::callerAddress(&setting), 0});
                       return code != 0 ? code : iqApply(f, 0, 264);
                     }});
    return table;
  }

  // A compiles the second value on the case's list; B has sent the first directly and sends the
  // second directly after A's step (A still compiling, or closed in mid-compile): the registers
  // hold the second value.
  void check(const PlacesCase& c, const std::vector<uint32_t>& list, bool closeA) {
    File a;
    File b;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    // Only A binds a list. B never does, so its requests go straight to the hardware throughout.
    ASSERT_EQ(bindList(a, list), 0);
    if (c.bind) {
      ASSERT_EQ(c.bind(a), 0);
      ASSERT_EQ(c.bind(b), 0);
    }
    // The second value goes first and the first value last, on purpose: the hardware then holds
    // the first value when A compiles the second, and B's last direct request was not the one it
    // must get written at the end.
    ASSERT_EQ(c.send(b, 1), 0);
    const Snapshot second = snapshot(c);
    ASSERT_EQ(c.send(b, 0), 0);
    const Snapshot first = snapshot(c);
    const Snapshot moved = changed(first, second);
    // Without a difference the comparisons below would be between empty maps and pass whatever the
    // driver did.
    ASSERT_FALSE(moved.empty()) << "the two values leave the same registers";

    // From here until the stop, or A's close, A's commits are captured for step 0 of its list
    // instead of written.
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
    // A list reaches only its own engine's subsystem: on the other engine's list the request is
    // refused (-52002).
    ASSERT_EQ(c.send(a, 1), &list == c.list ? 0 : -52002);
    // Holds in both branches: a captured request and a refused one must each leave the first value
    // in the registers.
    EXPECT_EQ(only(snapshot(c), moved), only(first, moved)) << "the compile reached the hardware";
    if (closeA) a.close();
    // The request the test is about. If A's captured value were taken for what the hardware holds,
    // this one would look redundant and be skipped, leaving the first value.
    ASSERT_EQ(c.send(b, 1), 0);
    EXPECT_EQ(only(snapshot(c), moved), moved) << "B's direct request was lost to A's compile";
    // Only a client that is still open can end its compile; after the close there is no handle to
    // send the stop on.
    if (!closeA) {
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    }
  }
};

TEST_F(ListPlaces, AnotherClientsDirectRequestAfterACompileOfTheSameValueWritesIt) {
  // The temporary table lives as long as the loop, so the reference to each row stays valid.
  for (const PlacesCase& c : cases()) {
    for (const std::vector<uint32_t>* list : {c.list, c.list == &kGenerationList ? &kAcquisitionList : &kGenerationList}) {
      // The refusal check() expects on the other list is a rule about engine subsystems. The cards
      // belong to neither engine, so their rows run on their own list only.
      if (list != c.list && c.subsystem == kCards) continue;
      for (const bool closeA : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.family << (list == c.list ? "" : ", on the other engine's list")
                                        << (closeA ? ", A closed in mid-compile" : ", A compiling"));
        // A fatal assertion in check() returns from check() alone; the loop goes on with the next
        // combination, and the trace tells which one failed.
        check(c, *list, closeA);
      }
    }
  }
}

// Every engine element control of the table, across a device reset: a client writes the first value
// and then the second, the device resets, and a new client's direct request of the first value
// puts the first value back. The reload gives the FPGA's registers their power-on values, and the
// driver's records start from them.
TEST_F(ListPlaces, AfterAResetADirectRequestOfAnEarlierValueWritesIt) {
  for (const PlacesCase& c : cases()) {
    if (c.subsystem == kCards) continue;
    SCOPED_TRACE(c.family);
    // Held by pointer so that the client can be destroyed in mid-test, before the device resets.
    auto a = std::make_unique<File>();
    ASSERT_EQ(a->open("qx9713k_qx9713k"), 0);
    if (c.bind) {
      ASSERT_EQ(c.bind(*a), 0);
    }
    ASSERT_EQ(c.send(*a, 0), 0);
    const Snapshot first = snapshot(c);
    ASSERT_EQ(c.send(*a, 1), 0);
    // Holds the second value's words, but from here on it only says which addresses to compare.
    const Snapshot moved = changed(first, snapshot(c));
    ASSERT_FALSE(moved.empty()) << "the two values leave the same registers";
    a.reset();
    reload(Reload::Reset);
    // A fatal failure inside reload() ends only that function, so it has to be checked here before
    // the device is used again.
    if (HasFatalFailure()) return;
    File b;
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    // b is a new client and has none of the contexts a had bound.
    if (c.bind) {
      ASSERT_EQ(c.bind(b), 0);
    }
    ASSERT_EQ(c.send(b, 0), 0);
    // If the first value happens to be a register's power-on value, the request may have nothing
    // to write; the check still holds, because the reload must already have removed the second
    // value.
    EXPECT_EQ(only(snapshot(c), moved), only(first, moved)) << "the board kept the value written before the reset";
  }
}

// A list that played once and keeps running, waiting for its next trigger: nobody can see its end,
// yet it left its value on the hardware. A direct request of the value sent before, by the list's
// own client or another, writes it, whether it was sent before the initiate only or again after it.
TEST_F(ListPlaces, WhileAListThatPlayedStillRunsADirectRequestWritesWhatItAsks) {
  for (const PlacesCase& c : cases()) {
    // Taken from the list, not from c.subsystem: the card rows have subsystem 0 there, which names
    // no list engine, yet their lists run on one of the two.
    const uint8_t engine = c.list == &kGenerationList ? kGen : kAcq;
    for (const bool again : {false, true}) {
      for (const bool otherClient : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.family << (again ? ", sent again after the initiate" : "")
                                        << (otherClient ? ", another client asks" : ", the list's client asks"));
        File a;
        File b;
        ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
        ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
        ASSERT_EQ(bindList(a, *c.list), 0);
        if (c.bind) {
          ASSERT_EQ(c.bind(a), 0);
          ASSERT_EQ(c.bind(b), 0);
        }
        ASSERT_EQ(c.send(a, 0), 0);
        // The hardware state the last direct request must bring back.
        const Snapshot first = snapshot(c);
        ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
        ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
        ASSERT_EQ(c.send(a, 1), 0);
        ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
        // The compiled words are fetched before the initiate, so that the test can play them on
        // the simulated engine itself.
        const std::vector<uint64_t> program = fetch(a);
        ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
        // With this resend, the client's latest direct request already asks for the first value
        // when the list overwrites it. The final request then repeats it and must still be
        // written.
        if (again) {
          ASSERT_EQ(c.send(a, 0), 0);
        }
        {
          // The lock covers the playing only and is released before the snapshot and the next
          // request.
          std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
          const board::fpga::ListEngine::RunResult played = board->fpga().listEngines().engine(engine)->play(program);
          ASSERT_TRUE(played.ok) << played.error;
        }
        // Taken from the hardware after the play, so it lists what the list really changed, not
        // what the compile was expected to hold.
        const Snapshot moved = changed(first, snapshot(c));
        ASSERT_FALSE(moved.empty()) << "the list left the hardware as it was";
        ASSERT_EQ(c.send(otherClient ? b : a, 0), 0);
        EXPECT_EQ(only(snapshot(c), moved), only(first, moved)) << "the direct request left the list's value";
        // Ends the list that is still running, so the next combination starts with the engine
        // free.
        EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
      }
    }
  }
}

// The IQ output switch's staged routing: a compile's staged routing does not reach the card through
// a direct apply that stages nothing, and a direct client's staged routing is not lost to a
// compile's step 0.
TEST_F(ListPlaces, StagedSettingsStayWithTheirPlace) {
  File a;
  File b;
  ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(bindList(a, kGenerationList), 0);
  // Reads the low three bits of the output card's routing register from a fresh snapshot at each
  // call.
  auto code = [&] { return snapshot(kCards).at(kOutRoutingBar) & 0x7; };
  // Known start: B routes 81, which the card shows as code 1.
  ASSERT_EQ(iqRouting(b, 81), 0);
  ASSERT_EQ(iqApply(b), 0);
  ASSERT_EQ(code(), 1u);

  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  // A stages and applies 83 inside its compile. Both must stay in A's list; code 2 on the card
  // would mean they got out.
  ASSERT_EQ(iqRouting(a, 83), 0);
  ASSERT_EQ(iqApply(a), 0);
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  EXPECT_EQ(code(), 1u) << "the compile reached the card";
  // B stages nothing here, so its own last routing, 81, still counts. Code 2 after this apply
  // would be A's 83.
  ASSERT_EQ(iqApply(b), 0);
  EXPECT_EQ(code(), 1u) << "B's apply wrote the routing A's compile staged";

  ASSERT_EQ(iqRouting(b, 81), 0);
  ASSERT_EQ(iqApply(b), 0);
  ASSERT_EQ(code(), 1u);
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  // Staged after A's compile opens but before its step 0 and applied only after it, so entering
  // the step has a chance to discard B's 83. Moving this line past the step would leave nothing to
  // test.
  ASSERT_EQ(iqRouting(b, 83), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  ASSERT_EQ(iqApply(b), 0);
  EXPECT_EQ(code(), 2u) << "B's staged routing was lost to A's step 0";
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
}

// Compiles open on both engines at once, each staging its own settings of a component every
// engine's compile reaches: A's commit puts A's staged value in A's list, not what C staged in its
// compile meanwhile.
TEST_F(ListPlaces, CompilesOnTwoEnginesKeepTheirOwnStagedSettings) {
  // Unlike a PlacesCase, this keeps staging and commit apart, so that the other client's staging
  // can fall between them.
  struct Staging {
    const char* family;
    uint8_t engine; // A compiles on its list, C on the other's
    std::function<int32_t(File&, int)> deploy;
    std::function<int32_t(File&)> commit;
  };
  const Staging table[] = {
      {"wgen settings", kGen,
       [this](File& f, int v) {
         // Called with 0, 1 and 2, which gives register 14 the values 61, 62 and 63.
         ops::wgen_deploySettings2::Request d{};
         d.settings.register14 = static_cast<uint16_t>(61 + v);
         d.settings.register13 = 31;
         d.settings.register12 = 500;
         return send<ops::wgen_deploySettings2>(f, d);
       },
       [this](File& f) { return send<ops::wgen_commit>(f, {0, 0}); }},
      {"mra acquisition settings", kAcq,
       [this](File& f, int v) {
         ops::mra_deployAcquisitionSettings::Request d{};
         d.settings.register3 = 0x40 + v;
         return send<ops::mra_deployAcquisitionSettings>(f, d);
       },
       [this](File& f) { return send<ops::mra_commitAcquisitionSettings>(f, {0, 0}); }},
  };
  for (const Staging& c : table) {
    SCOPED_TRACE(c.family);
    File a;
    File other;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(other.open("qx9713k_qx9713k"), 0);
    // The two clients bind opposite lists, so both compiles can be open at the same time.
    ASSERT_EQ(bindList(a, c.engine == kGen ? kGenerationList : kAcquisitionList), 0);
    ASSERT_EQ(bindList(other, c.engine == kGen ? kAcquisitionList : kGenerationList), 0);
    // Still outside a compile, so these writes are direct. The second value goes first and the
    // first last, leaving the first on the hardware for the compile to differ from.
    ASSERT_EQ(c.deploy(a, 1), 0);
    ASSERT_EQ(c.commit(a), 0);
    const Snapshot second = snapshot(c.engine);
    ASSERT_EQ(c.deploy(a, 0), 0);
    ASSERT_EQ(c.commit(a), 0);
    const Snapshot first = snapshot(c.engine);
    const Snapshot moved = changed(first, second);
    ASSERT_FALSE(moved.empty()) << "the two values leave the same registers";

    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
    ASSERT_EQ(c.deploy(a, 1), 0);
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(other, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(other, {0, 0}), 0);
    // Value 2 is in neither snapshot. Had it replaced A's staged value, the replay would give 63
    // in the wgen row where 62 is expected, so the mix-up cannot pass unseen.
    ASSERT_EQ(c.deploy(other, 2), 0);
    // A commits after the other client has staged; this order is the point of the test.
    ASSERT_EQ(c.commit(a), 0);
    ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(other, {0}), 0);
    EXPECT_EQ(only(snapshot(c.engine), moved), only(first, moved)) << "a compile reached the hardware";
    const std::vector<uint64_t> program = fetch(a);
    // Declared outside the locked block so that the result can be checked after the lock is
    // released.
    board::fpga::ListEngine::RunResult replay;
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      replay = board->fpga().listEngines().engine(c.engine)->run(program);
    }
    ASSERT_TRUE(replay.ok) << replay.error;
    // Replaying A's list is what shows its contents: the registers must now hold the second value,
    // the one A staged.
    EXPECT_EQ(only(snapshot(c.engine), moved), moved) << "A's list holds what the other compile staged";
  }
}

// A's request refused at its readiness (the IQ daughter cards', the engines still ready) while A
// compiles tears A's contexts down: A's compile goes as at a close, so B's direct commit of the
// value A compiled writes it, and the engine's list is free for another compile.
TEST_F(ListPlaces, ACompileWhoseClientsRequestIsRefusedGoesAsAtAClose) {
  File a;
  File b;
  ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(bindList(a, kGenerationList), 0);
  // Stages and commits in one call, giving register 14 the value 61 + v.
  auto deploy = [&](File& f, int v) {
    ops::wgen_deploySettings2::Request d{};
    d.settings.register14 = static_cast<uint16_t>(61 + v);
    d.settings.register13 = 31;
    d.settings.register12 = 500;
    const int32_t code = send<ops::wgen_deploySettings2>(f, d);
    return code != 0 ? code : send<ops::wgen_commit>(f, {0, 0});
  };
  // The waveform block's register 14 is the generation engine's register 270.
  ASSERT_EQ(deploy(b, 0), 0);
  // 270 is 0x100 + 14, inside the first range snapshot() reads.
  ASSERT_EQ(snapshot(kGen).at(270), 61u);
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  // Captured in A's list as 62; the hardware stays at 61.
  ASSERT_EQ(deploy(a, 1), 0);
  EXPECT_EQ(snapshot(kGen).at(270), 61u) << "the compile reached the hardware";
  nQX9713K000::DeviceReadinessProbe::setIqFailed(*device, true);
  // An IQ request, because the cards are the stage made to fail. Its refusal is what drops A's
  // contexts and compile, though A itself stays open.
  EXPECT_NE(iqRouting(a, 83), 0);
  // Made ready again before B sends, so B's commit is judged by what became of A's compile and not
  // by the failed stage.
  nQX9713K000::DeviceReadinessProbe::setIqFailed(*device, false);
  EXPECT_EQ(deploy(b, 1), 0);
  // B asks for the very value A had compiled, which must be written because the hardware never
  // received it.
  EXPECT_EQ(snapshot(kGen).at(270), 62u) << "B's direct commit lost to A's dropped compile";
  File c;
  ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
  // The same list A had bound. The start below succeeds only if the dropped compile no longer
  // holds it.
  ASSERT_EQ(bindList(c, kGenerationList), 0);
  EXPECT_EQ(send<ops::listmode_startCommitSnooping>(c, {0}), 0) << "the dropped compile's list stays open";
  EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(c, {0}), 0);
}

} // namespace
