// A multimeter's record of its converter claims only what the converter took: its input and its
// count each with their own pulse. After a list's end, a transition, and beside another client's
// compile, the configure, the start and the read leave the converter holding what the meter reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "session_families/list_device.h"

namespace meterrecords {

namespace ops = nQX9713K000::nRequests;
using File = kalsim::user::File;
using listdevice::kAcq;
using listdevice::kGen;

// A meter, with an input and a count of the client's own and another pair a list sets.
struct Meter {
  const char* name;
  uint8_t engine;  // the list whose maps hold its card
  ops::ComponentUID uid;
  uint32_t subsystem;
  uint32_t id;
  uint32_t control;  // its converter's control register
  uint32_t values;
  uint32_t input, inputCode;  // the client's input and the selection the converter takes for it
  uint32_t count;
  uint32_t listInput, listCount;
  uint32_t defaultInput, defaultCode, defaultCount;
};

const Meter kMeters[] = {
    {"single-ended multimeter", kGen, {0x400, 0, 0}, 0, 266, 0x22280, 1, 17, 0x200000, 127, 18, 255, 16, 0, 255},
    {"calibration card's differential multimeter", kGen, {0x400, 10, 0}, 1, 268, 0x22200, 4, 38, 0x800000, 8191, 37,
     32767, 37, 0, 131071},
    {"external calibration card's differential multimeter", kAcq, {0x400, 11, 0}, 0, 267, 0x1E200, 4, 38, 0x800000,
     8191, 37, 32767, 37, 0, 131071},
};

class MeterRecords : public listdevice::ListDeviceTest {
protected:
  board::IqCards::ConverterSetting taken(const Meter& m) {
    kalsim::activity::notify();
    return board->iqCards().converterSetting(m.control);
  }
  const std::vector<uint32_t>& listOf(const Meter& m) {
    return m.engine == kAcq ? listdevice::kAcquisitionList : listdevice::kGenerationList;
  }
  int32_t configure(File& f, const Meter& m, uint32_t input, uint32_t samples) {
    const struct {
      uint32_t value;
      ops::ComponentUID uid;
    } setting{input, m.uid};
    const struct {
      ops::ComponentUID uid;
      uint32_t numSamples;
    } count{m.uid, samples};
    int32_t code = send<ops::IQConfigV1_setSwitches>(f, {qxtest::callerAddress(&setting), 1, 0});
    if (code == 0) code = send<ops::IQConfigV1_setNumSamples>(f, {qxtest::callerAddress(&count), 1, 0});
    return code != 0 ? code : message(f, m, 1);
  }
  int32_t message(File& f, const Meter& m, uint32_t type) {
    uint32_t id = m.id;
    return send<ops::IQConfigV1_sendMessage>(f, {m.subsystem, qxtest::callerAddress(&id), 1, type, 0});
  }
  // A message whose answer cannot reach the caller: what the call reports (not 0).
  int32_t lostMessage(File& f, const Meter& m, uint32_t type) {
    uint32_t id = m.id;
    ops::IQConfigV1_sendMessage::Request request{m.subsystem, qxtest::callerAddress(&id), 1, type, 0};
    ops::IQConfigV1_sendMessage::Response response{};
    kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
    using Op = ops::IQConfigV1_sendMessage;
    const int32_t call = f.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    kalsim::faults::clearAll();
    return call != 0 ? call : response.status;
  }
  // A read; the count it reports.
  int32_t read(File& f, const Meter& m, uint32_t& count) {
    ops::Number results[4]{};
    ops::IQConfigV1_getADCSamples::Response answer{};
    const int32_t code =
        send<ops::IQConfigV1_getADCSamples>(f, {m.uid, qxtest::callerAddress(results), m.values, 0}, answer);
    count = answer.count;
    return code;
  }
  // A start and a read: the converter measured the count the read reports, on the input asked.
  void measuresWhatItReports(File& f, const Meter& m, uint32_t count, uint32_t code) {
    ASSERT_EQ(message(f, m, 2), 0);
    uint32_t reported = 0;
    ASSERT_EQ(read(f, m, reported), 0);
    EXPECT_EQ(reported, count);
    EXPECT_EQ(taken(m).count, count) << "the converter measured another count than the read reports";
    EXPECT_EQ(taken(m).selection, code) << "the converter measured another input than configured";
  }
  // A one-step compile of the meter's configure.
  int32_t compileConfigure(File& f, const Meter& m, uint32_t input, uint32_t samples) {
    int32_t code = send<ops::listmode_startCommitSnooping>(f, {0});
    if (code == 0) code = send<ops::listmode_setListStepUnderCompile>(f, {0, 0});
    const int32_t applied = code == 0 ? configure(f, m, input, samples) : code;
    const int32_t stopped = send<ops::listmode_stopCommitSnooping>(f, {0});
    return applied != 0 ? applied : stopped;
  }
  void runToItsEnd(uint8_t engine, const std::vector<uint64_t>& program) {
    board::fpga::ListEngine::RunResult played;
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      played = board->fpga().listEngines().engine(engine)->run(program);
    }
    ASSERT_TRUE(played.ok) << played.error;
  }
};

// After a list set the converter's input and count and ended, a start before any configure, then a
// configure of the client's own input and count. The list ends by its abort, its session's close, a
// done read, the next request of its own client or of another, or another client's initiate while
// it still runs (the board plays it after that).
TEST_F(MeterRecords, AStartBetweenAListsEndAndAConfigureLeavesTheConfigureWhole) {
  enum class End { Abort, Close, DoneRead, RunToEndUnread, RunToEndUnreadOtherClient, OtherClientsInitiate };
  const struct {
    const char* name;
    End end;
  } ends[] = {{"abort", End::Abort},
              {"close", End::Close},
              {"done read", End::DoneRead},
              {"run to its end unread", End::RunToEndUnread},
              {"run to its end, another client's request", End::RunToEndUnreadOtherClient},
              {"another client's initiate", End::OtherClientsInitiate}};
  for (const Meter& m : kMeters) {
    for (const auto& e : ends) {
      SCOPED_TRACE(std::string(m.name) + ", " + e.name);
      auto a = std::make_unique<File>();
      ASSERT_EQ(a->open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(*a, listOf(m)), 0);
      ASSERT_EQ(configure(*a, m, m.input, m.count), 0);
      ASSERT_EQ(compileConfigure(*a, m, m.listInput, m.listCount), 0);
      const std::vector<uint64_t> program = fetch(*a);
      ASSERT_EQ(send<ops::listmode_initiate>(*a, {0}), 0);
      File b;
      ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
      if (e.end == End::OtherClientsInitiate) {
        ASSERT_EQ(bindList(b, listOf(m)), 0);
        ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
      }
      ASSERT_NO_FATAL_FAILURE(runToItsEnd(m.engine, program));
      ASSERT_EQ(taken(m).count, m.listCount) << "the list did not play";
      File* next = a.get();
      switch (e.end) {
      case End::Abort: ASSERT_EQ(send<ops::listmode_abort>(*a, {0}), 0); break;
      case End::Close:
        a.reset();
        next = &b;
        break;
      case End::DoneRead: {
        ops::listmode_readListIsDone::Response done;
        ASSERT_EQ(send<ops::listmode_readListIsDone>(*a, {0}, done), 0);
        ASSERT_EQ(done.flag, 1);
        break;
      }
      case End::RunToEndUnread: break;
      case End::RunToEndUnreadOtherClient:
      case End::OtherClientsInitiate: next = &b; break;
      }

      ASSERT_EQ(message(*next, m, 2), 0);
      ASSERT_EQ(configure(*next, m, m.input, m.count), 0);
      ASSERT_NO_FATAL_FAILURE(measuresWhatItReports(*next, m, m.count, m.inputCode));
    }
  }
}

// A list set the converter's input and count and ran to its end unread; a transition ends it. A new
// client's start before any configure, then its configure: the converter holds what it asked.
TEST_F(MeterRecords, AfterATransitionAStartThenAConfigureLeaveTheConverterAsAsked) {
  enum class How { FailedReset, Reset, StopStart, PowerCycleReset };
  const struct {
    const char* name;
    How how;
  } transitions[] = {{"a reset whose download fails", How::FailedReset},
                     {"a reset", How::Reset},
                     {"a stop and a start", How::StopStart},
                     {"a power-down and a power-up, then a reset", How::PowerCycleReset}};
  for (const auto& t : transitions) {
    for (const Meter& m : kMeters) {
      SCOPED_TRACE(std::string(m.name) + ", " + t.name);
      auto a = std::make_unique<File>();
      ASSERT_EQ(a->open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(*a, listOf(m)), 0);
      ASSERT_EQ(configure(*a, m, m.input, m.count), 0);
      ASSERT_EQ(compileConfigure(*a, m, m.listInput, m.listCount), 0);
      const std::vector<uint64_t> program = fetch(*a);
      ASSERT_EQ(send<ops::listmode_initiate>(*a, {0}), 0);
      ASSERT_NO_FATAL_FAILURE(runToItsEnd(m.engine, program));
      ASSERT_EQ(taken(m).count, m.listCount) << "the list did not play";
      File b;
      ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
      switch (t.how) {
      case How::FailedReset: {
        kalsim::faults::failNth(kalsim::FaultPoint::PageList, 1);
        const int32_t reset = send<ops::rfplat_resetDevice>(b, {0});
        kalsim::faults::clearAll();
        ASSERT_NE(reset, 0);
        break;
      }
      case How::Reset: reload(Reload::Reset); break;
      case How::StopStart: reload(Reload::StopStart); break;
      case How::PowerCycleReset: reload(Reload::PowerCycleReset); break;
      }
      if (HasFatalFailure()) return;
      a.reset();
      b.close();
      ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(message(b, m, 2), 0);
      ASSERT_EQ(configure(b, m, m.input, m.count), 0);
      ASSERT_NO_FATAL_FAILURE(measuresWhatItReports(b, m, m.count, m.inputCode));
      if (t.how == How::FailedReset) {
        ASSERT_EQ(send<ops::rfplat_resetDevice>(b, {0}), 0);
      }
    }
  }
}

// A list that sets the converter's input and count is initiated and plays once, and keeps running
// (waiting for its next trigger). The meter client's configure of the input and count it configured
// last, before the initiate or between the initiate and the play, finds its records untrue: it
// writes both, and the start and the read leave the converter holding what was asked. The list is
// the meter client's own or another client's.
TEST_F(MeterRecords, AConfigureWhileAListThatPlayedStillRunsWritesTheInputAndTheCount) {
  enum class First { BeforeTheInitiate, BetweenTheInitiateAndThePlay };
  for (const Meter& m : kMeters) {
    for (const First first : {First::BeforeTheInitiate, First::BetweenTheInitiateAndThePlay}) {
      for (const bool otherClient : {false, true}) {
        SCOPED_TRACE(std::string(m.name) +
                     (first == First::BeforeTheInitiate ? ", first configured before the initiate"
                                                        : ", first configured between the initiate and the play") +
                     (otherClient ? ", another client's list" : ", its own list"));
        File a, b;
        ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
        ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
        File& lister = otherClient ? b : a;
        ASSERT_EQ(bindList(lister, listOf(m)), 0);
        ASSERT_EQ(configure(a, m, m.input, m.count), 0);
        ASSERT_EQ(compileConfigure(lister, m, m.listInput, m.listCount), 0);
        const std::vector<uint64_t> program = fetch(lister);
        ASSERT_EQ(send<ops::listmode_initiate>(lister, {0}), 0);
        if (first == First::BetweenTheInitiateAndThePlay) {
          ASSERT_EQ(configure(a, m, m.input, m.count), 0);
        }
        {
          std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
          const board::fpga::ListEngine::RunResult played = board->fpga().listEngines().engine(m.engine)->play(program);
          ASSERT_TRUE(played.ok) << played.error;
        }
        ASSERT_EQ(taken(m).count, m.listCount) << "the list did not play";
        ASSERT_EQ(configure(a, m, m.input, m.count), 0);
        ASSERT_NO_FATAL_FAILURE(measuresWhatItReports(a, m, m.count, m.inputCode));
        ASSERT_EQ(send<ops::listmode_abort>(lister, {0}), 0);
      }
    }
  }
}

// The single-ended meter's card lies outside the acquisition list's maps, yet its start settles on
// the acquisition engine's timers: another client's start in an acquisition compile reaches the
// converter. The compile's records of the meter were taken when it opened; after that the meter
// client configured another count, or a generation list set one and ended. The read reports the
// count the converter measured, also where the compile's start lost its answer and was sent again.
TEST_F(MeterRecords, AStartInAnotherClientsCompileThatReachesTheCardReportsWhatTheCardMeasured) {
  const Meter& m = kMeters[0];
  enum class Between { Configure, ListEnd };
  for (const bool lost : {false, true}) {
    for (const Between between : {Between::Configure, Between::ListEnd}) {
      SCOPED_TRACE(std::string(between == Between::Configure ? "a configure after the compile opened"
                                                             : "a list's end after the compile opened") +
                   (lost ? ", the start's answer lost" : ""));
      File a, c;
      ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(a, listdevice::kGenerationList), 0);
      ASSERT_EQ(configure(a, m, m.input, between == Between::Configure ? m.listCount : m.count), 0);
      std::vector<uint64_t> program;
      if (between == Between::ListEnd) {
        ASSERT_EQ(compileConfigure(a, m, m.listInput, m.listCount), 0);
        program = fetch(a);
        ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
      }
      ASSERT_EQ(bindList(c, listdevice::kAcquisitionList), 0);
      ASSERT_EQ(send<ops::listmode_startCommitSnooping>(c, {0}), 0);
      ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(c, {0, 0}), 0);

      if (between == Between::Configure) {
        ASSERT_EQ(configure(a, m, m.input, m.count), 0);
        ASSERT_EQ(message(a, m, 2), 0);
      } else {
        ASSERT_NO_FATAL_FAILURE(runToItsEnd(kGen, program));
        ASSERT_EQ(send<ops::listmode_abort>(a, {0}), 0);
      }
      if (lost) {
        ASSERT_NE(lostMessage(c, m, 2), 0);
      }
      ASSERT_EQ(message(c, m, 2), 0);
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(c, {0}), 0);
      uint32_t reported = 0;
      ASSERT_EQ(read(a, m, reported), 0);
      EXPECT_EQ(reported, taken(m).count) << "the read reports another count than the converter measured";
      EXPECT_EQ(reported, m.count);
    }
  }
}

} // namespace meterrecords
