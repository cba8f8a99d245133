// List mode on the started device, through user files of the instrument interface: the paths of the
// generation and acquisition engines' list engines and of the generation engine's first gain block
// (2400.0/1620.0/1613.0), a program's instructions, and a fixture that binds, commits gains, fetches
// programs and plays them on the board's list engine of the generation engine.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "board/fpga/list_engine.h"
#include "kalsim/kalsim.h"
#include "register_access/listmode/pcode/assembler.h"
#include "session_families/device_rig.h"
#include "support/eventually.h"

namespace listdevice {

namespace ops = nQX9713K000::nRequests;
using listmodek::pcode::ListInstruction;

inline constexpr uint8_t kGen = 1;
inline constexpr uint8_t kAcq = 2;
inline constexpr uint64_t kGainBase = 0x1000; // the generation engine's first gain block
inline constexpr uint64_t kGainRegisters = 0x40;

inline std::vector<uint32_t> callerPath(std::initializer_list<std::pair<uint16_t, uint8_t>> elements) {
  std::vector<uint32_t> words;
  for (const auto& [uid, instance] : elements) words.push_back(uint32_t{uid} | (uint32_t{instance} << 16));
  return words;
}

inline const std::vector<uint32_t> kGenerationList = callerPath({{2400, 0}, {2404, 0}});
inline const std::vector<uint32_t> kAcquisitionList = callerPath({{2401, 0}, {2404, 0}});
inline const std::vector<uint32_t> kGenerationGain = callerPath({{2400, 0}, {1620, 0}, {1613, 0}});

// The instructions of a program, block headers and fillers left out.
inline std::vector<ListInstruction> instructionsOf(const std::vector<uint64_t>& words) {
  std::vector<ListInstruction> instructions;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const ListInstruction instruction = ListInstruction::fromWords(words[i], words[i + 1]);
    if (instruction.opcode != listmodek::pcode::kOpcodeBlock) instructions.push_back(instruction);
  }
  return instructions;
}

inline bool same(const ListInstruction& a, const ListInstruction& b) {
  return a.opcode == b.opcode && a.subsystem == b.subsystem && a.address == b.address && a.flag == b.flag &&
         a.operand == b.operand;
}

// A request from any thread, without the fixture's checks: what the call reports, else the status.
template <class Op>
int32_t ask(kalsim::user::File& f, typename Op::Request request, typename Op::Response& response) {
  const int32_t call = f.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
  return call != 0 ? call : response.status;
}
template <class Op>
int32_t ask(kalsim::user::File& f, typename Op::Request request) {
  typename Op::Response response{};
  return ask<Op>(f, request, response);
}

// Binds f to the list engine of an engine, from any thread.
inline int32_t bindEngineList(kalsim::user::File& f, uint8_t engine) {
  const std::vector<uint32_t>& path = engine == kAcq ? kAcquisitionList : kGenerationList;
  return ask<ops::listmode_setContext>(f, {qxtest::callerAddress(path.data()), static_cast<uint32_t>(path.size()), 0});
}
// The program of f's last compile, from any thread; empty when it cannot be had.
inline std::vector<uint64_t> programOf(kalsim::user::File& f) {
  ops::listmode_getBufferSizeInElements::Response size{};
  if (ask<ops::listmode_getBufferSizeInElements>(f, {0}, size) != 0 || size.words == 0) return {};
  std::vector<uint64_t> words(size.words);
  if (ask<ops::listmode_getBufferContents>(f, {qxtest::callerAddress(words.data()), size.words, 0}) != 0) return {};
  return words;
}

// Teaches both timers of a component that settles by the size of its change: a change of at most 1
// settles `small`, a larger one `large` (no interpolation). From any thread.
inline int32_t teachDeltaSettles(kalsim::user::File& f, uint32_t subsystem, ops::ComponentUID uid, uint32_t small,
                                 uint32_t large) {
  const uint32_t times[] = {small, large};
  const uint32_t deltas[] = {1, 0x10000};
  for (uint8_t timer = 0; timer < 2; ++timer) {
    const int32_t code = ask<ops::IQConfigV1_setSettlingAfterIODelta>(f, {.subsystem = subsystem,
                                                                          .component = uid,
                                                                          .times = qxtest::callerAddress(times),
                                                                          .deltas = qxtest::callerAddress(deltas),
                                                                          .count = 2,
                                                                          .timer = timer,
                                                                          .decreasing = 0,
                                                                          .interpolate = 0,
                                                                          .status = 0});
    if (code != 0) return code;
  }
  return 0;
}

// The calibration synthesizer's configuration with an integer divider (80 is its default), its
// reference divider, its output enable and one entry (type 6, value 0 sets no register field), and
// the message that programs it (1). Kept alive while its requests are sent: they point into it.
struct CalSynthProgram {
  explicit CalSynthProgram(uint16_t integerDivider, uint32_t entryType = 6, uint32_t entryValue = 0,
                           uint16_t referenceDivider = 2, uint8_t outputEnable = 0)
      : header{{0x40, 0x66, 0}, 0, referenceDivider, integerDivider, 0, 1000, 0, 0, 3, 200, outputEnable, 2},
        entry{entryType, entryValue} {}
  ops::IQConfigV1_setSynthConfiguration::Request configuration() const {
    return {qxtest::callerAddress(&header), qxtest::callerAddress(entry), 1, 0};
  }
  ops::IQConfigV1_sendMessage::Request programming() const { return {0, qxtest::callerAddress(&message), 1, 1, 0}; }

  struct __attribute__((packed)) {
    ops::ComponentUID uid;
    uint16_t fraction, referenceDivider, integerDivider, spare10, bandSelectDivider, spare14;
    uint8_t chargePump, outputDivider;
    uint16_t modulus;
    uint8_t rfOutputAEnable, rfOutputAPower;
  } header;
  static_assert(sizeof header == 22);
  uint32_t entry[2];
  uint32_t message = 259;
};

class ListDeviceTest : public qxtest::SessionDeviceTest {
protected:
  void SetUp() override {
    SessionDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    // The board's list engine of the generation engine.
    list = board->fpga().listEngines().engine(kGen);
    ASSERT_NE(list, nullptr);
  }

  // A gain pair of the block (signed 24 bits, 3 integer bits).
  static ops::Number gain(int64_t raw) {
    ops::Number number{};
    number.raw = raw;
    number.format = {1, 24, 3};
    return number;
  }
  int32_t commitGain(kalsim::user::File& on, int64_t first, int64_t second) {
    const int32_t deployed = send<ops::digitalgain_deployGainSettings>(on, {0, gain(first), gain(second), 0});
    if (deployed != 0) return deployed;
    return send<ops::digitalgain_sendMessage>(on, {0, 1, 0});
  }
  void bindGain(kalsim::user::File& on) {
    ASSERT_EQ(send<ops::digitalgain_setSessionContext>(
                  on, {qxtest::callerAddress(kGenerationGain.data()), static_cast<uint32_t>(kGenerationGain.size()), 0}),
              0);
  }
  // An FPGA reload by a transition, then a reset by a client (the shutdown's recovery reloads too).
  enum class Reload { Reset, StopStart, PowerCycleReset, ShutdownReset };
  void reload(Reload how) {
    using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
    const auto to = [this](uint32_t state) {
      nQXAPALS100::tStatus status;
      return device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), state, 0, false, status);
    };
    if (how == Reload::StopStart) {
      ASSERT_TRUE(to(Core::kPnPStateNotStarted));
      ASSERT_TRUE(to(Core::kPnPStateReady));
      return;
    }
    if (how == Reload::PowerCycleReset) {
      ASSERT_TRUE(to(Core::kPnPStateSleep));
      ASSERT_TRUE(to(Core::kPnPStateIOSuspended));
      ASSERT_TRUE(to(Core::kPnPStateReady));
    }
    if (how == Reload::ShutdownReset) {
      const uint32_t starts = device->getStartCount();
      board->reload().injectShutdown(0x10);
      ASSERT_TRUE(qxtest::eventually([&] { return device->getStartCount() == starts + 2 && device->getIOGate() == 2; }));
    }
    kalsim::user::File r;
    ASSERT_EQ(r.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(send<ops::rfplat_resetDevice>(r, {0}), 0);
  }

  int32_t bindList(kalsim::user::File& on, const std::vector<uint32_t>& path) {
    return send<ops::listmode_setContext>(on, {qxtest::callerAddress(path.data()), static_cast<uint32_t>(path.size()), 0});
  }
  // The program's length as the session answers it, and its words; a failing status leaves the
  // words empty.
  int32_t programSize(kalsim::user::File& on, uint32_t& words) {
    ops::listmode_getBufferSizeInElements::Response size;
    const int32_t code = send<ops::listmode_getBufferSizeInElements>(on, {0}, size);
    words = size.words;
    return code;
  }
  std::vector<uint64_t> fetch(kalsim::user::File& on) {
    uint32_t length = 0;
    EXPECT_EQ(programSize(on, length), 0);
    std::vector<uint64_t> words(length);
    EXPECT_EQ(send<ops::listmode_getBufferContents>(
                  on, {qxtest::callerAddress(words.data()), static_cast<uint32_t>(words.size()), 0}),
              0);
    return words;
  }
  // The client compiles a status check of the generation data path; the register it checks (0: none
  // compiled).
  uint32_t compileCheck(kalsim::user::File& on) {
    EXPECT_EQ(send<ops::listmode_startCommitSnooping>(on, {0}), 0);
    EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(on, {0, 0}), 0);
    ops::datapath_checkStatus::Response compiled;
    EXPECT_EQ(send<ops::datapath_checkStatus>(on, {1, 0}, compiled), 0);
    EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(on, {0}), 0);
    uint32_t address = 0;
    for (const ListInstruction& i : instructionsOf(fetch(on))) {
      if (i.opcode == listmodek::pcode::kOpcodeStatusCheck) address = i.address;
    }
    return address;
  }
  // The block's registers, once the board has run what the driver posted.
  std::vector<uint64_t> gainRegisters() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    std::vector<uint64_t> words;
    for (uint64_t r = 0; r < kGainRegisters; ++r) words.push_back(board->fpga().engine().peek(kGen, kGainBase + r));
    return words;
  }
  void setGainRegisters(const std::vector<uint64_t>& words) {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    for (uint64_t r = 0; r < kGainRegisters; ++r) board->fpga().engine().poke(kGen, kGainBase + r, words[r]);
  }
  uint64_t fpgaInstructions() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return board->fpga().engine().instructionCount();
  }
  board::fpga::ListEngine::RunResult run(const std::vector<uint64_t>& program) {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return list->run(program);
  }

  board::fpga::ListEngine* list = nullptr;
};

} // namespace listdevice
