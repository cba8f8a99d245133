// The replay judge's seeds (replay_seeds.h).
#include "replay_seeds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format.h"
#include "formed.h"

namespace qxdevfuzz {
namespace {

size_t replayOperation(const char* name) {
  const std::vector<Operation>& list = operations();
  for (size_t index = 0; index < list.size(); ++index) {
    if (std::strcmp(list[index].name, name) == 0) return index;
  }
  std::fprintf(stderr, "device fuzz: the replay seeds name no operation %s\n", name);
  std::abort();
}

// An operation's request by name: zeros, then the fields given.
Request replayMake(const char* name, std::initializer_list<std::pair<const char*, uint64_t>> fields = {}) {
  Request request;
  request.operation = static_cast<uint16_t>(replayOperation(name));
  request.bytes.assign(operations()[request.operation].inSize, 0);
  for (const auto& [field, value] : fields) {
    uint16_t size = 0;
    const int32_t offset = fieldOffset(request.operation, field, &size);
    if (offset < 0) {
      std::fprintf(stderr, "device fuzz: the replay seeds name no field %s of %s\n", field, name);
      std::abort();
    }
    std::memcpy(&request.bytes[offset], &value, size);
  }
  return request;
}

Request replaySecond(Request request) {
  request.sizes |= kSecondClient;
  return request;
}
Request replayThird(Request request) {
  request.sizes |= kThirdClient;
  return request;
}
Step replayStep(const Request& request, uint8_t action = kNoAction) { return Step{request, action, 0}; }
// An action without a request; a close (kPark) closes the session of the request's interface on its
// client.
Step replayAction(uint8_t action, const Request& on, uint8_t parameter = 0) {
  return Step{on, static_cast<uint8_t>(action | kNoRequest), parameter};
}

void replayPlace(std::vector<uint8_t>& arena, size_t at, const std::vector<uint8_t>& bytes) {
  if (arena.size() < at + bytes.size()) arena.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), arena.begin() + static_cast<std::ptrdiff_t>(at));
}

// An element path as {UID, instance} words.
std::vector<uint8_t> replayPath(std::initializer_list<std::pair<uint16_t, uint8_t>> elements) {
  std::vector<uint8_t> out;
  for (const auto& [uid, instance] : elements) {
    out.insert(out.end(), {static_cast<uint8_t>(uid), static_cast<uint8_t>(uid >> 8), instance, 0});
  }
  return out;
}

std::vector<uint8_t> replayWord(uint32_t word) {
  return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
          static_cast<uint8_t>(word >> 24)};
}

} // namespace

std::vector<NamedSeed> replaySeeds() {
  // The arena: element paths (the two engines' lists, the generation engine's Zelk control, the
  // timer-event block, the two engines' trigger blocks, the generation engine's frequency shift and
  // gain), the ADC's full-scale records (1500, 1700 and 1600 for its signal component {1, 72, 0}), the
  // basecard setting keys of the ADC's signal (7) and the DAC's gain (8), the DAC gain records (5
  // and 10 for component {1, 26, 0}), the IQ output card's routing switch ({0x80, 1}: values 81 and
  // 83, codes 1 and 2) and its component (256), register maps' names, and a reservation client's
  // descriptor.
  std::vector<uint8_t> arena;
  replayPlace(arena, 0x00, replayPath({{2400, 0}, {2404, 0}}));
  replayPlace(arena, 0x10, replayPath({{2401, 0}, {2404, 0}}));
  replayPlace(arena, 0x20, replayPath({{2400, 0}}));
  replayPlace(arena, 0x30, replayPath({{2405, 0}}));
  replayPlace(arena, 0x40, replayPath({{2400, 0}, {2402, 0}}));
  replayPlace(arena, 0x50, replayPath({{2401, 0}, {2403, 0}}));
  replayPlace(arena, 0x60, replayPath({{2400, 0}, {1620, 0}, {1616, 0}}));
  replayPlace(arena, 0x70, replayPath({{2400, 0}, {1620, 0}, {1613, 0}}));
  for (const auto& [at, fullScale] : {std::pair{0x100u, 1500u}, std::pair{0x110u, 1700u}, std::pair{0x180u, 1600u}}) {
    std::vector<uint8_t> record = {1, 0, 72, 0};
    const std::vector<uint8_t> setting = replayWord(fullScale);
    record.insert(record.end(), setting.begin(), setting.end());
    replayPlace(arena, at, record);
  }
  replayPlace(arena, 0x120, replayWord(7));
  replayPlace(arena, 0x130, replayWord(8));
  for (const auto& [at, gain] : {std::pair{0x140u, 5u}, std::pair{0x150u, 10u}}) {
    std::vector<uint8_t> record = replayWord(gain);
    record.insert(record.end(), {1, 0, 26, 0});
    replayPlace(arena, at, record);
  }
  for (const auto& [at, routing] : {std::pair{0x160u, 81u}, std::pair{0x168u, 83u}}) {
    std::vector<uint8_t> record = replayWord(routing);
    record.insert(record.end(), {0x80, 0, 1, 0});
    replayPlace(arena, at, record);
  }
  replayPlace(arena, 0x170, replayWord(256));
  const char adcMap[] = "Ad9695Rev2RegMap_Ver1.0.0a17012700";
  const char iqOutMap[] = "IqOut0CpldRegMap_Ver3.0.0a17033017";
  replayPlace(arena, 0x200, std::vector<uint8_t>(adcMap, adcMap + sizeof adcMap));
  replayPlace(arena, 0x240, std::vector<uint8_t>(iqOutMap, iqOutMap + sizeof iqOutMap));
  const char client[] = "other";
  replayPlace(arena, 0x280, std::vector<uint8_t>(client, client + sizeof client));
  // The calibration synthesizer's configuration headers (component {0x40, 0x66, 0}, integer divider
  // 81 and 82), an entry without a register field, and its component (259).
  for (const auto& [at, divider] : {std::pair{0x2C0u, 81u}, std::pair{0x2E0u, 82u}}) {
    const std::vector<uint8_t> header = {0x40, 0, 0x66, 0, 0, 0, 2, 0, static_cast<uint8_t>(divider), 0, 0,
                                         0,    0xE8, 3, 0, 0, 0, 3, 200, 0, 0, 2};
    replayPlace(arena, at, header);
  }
  replayPlace(arena, 0x300, {6, 0, 0, 0, 0, 0, 0, 0});
  replayPlace(arena, 0x310, replayWord(259));
  // The ADC's FIR filter as an equalizer of the acquisition baseband, and 96 taps for it (signed
  // 16 bits, 1 integer bit).
  replayPlace(arena, 0x320, replayPath({{2401, 0}, {1699, 0}, {1701, 0}}));
  {
    std::vector<uint8_t> taps;
    for (int64_t n = 0; n < 96; ++n) {
      const int64_t raw = 0x50 + 5 * n;
      for (int b = 0; b < 8; ++b) taps.push_back(static_cast<uint8_t>(raw >> (8 * b)));
      taps.insert(taps.end(), {1, 16, 1, 0, 0, 0, 0, 0});
    }
    replayPlace(arena, 0x400, taps);
  }

  const Request bindGenerationList = replayMake("listmode_setContext", {{"path", 0x00}, {"pathCount", 2}});
  const Request bindAcquisitionList = replayMake("listmode_setContext", {{"path", 0x10}, {"pathCount", 2}});
  const Request startCompile = replayMake("listmode_startCommitSnooping");
  const auto listStep = [](uint64_t step) { return replayMake("listmode_setListStepUnderCompile", {{"step", step}}); };
  const Request bindZelk = replayMake("zelksync_setSessionContext", {{"path", 0x20}, {"pathCount", 1}});
  const auto zelk = [](uint32_t low) { return replayMake("zelksync_configureZelk", {{"setting0", 5}, {"setting1", low}}); };
  const Request bindTimer = replayMake("timer_setContext", {{"path", 0x30}, {"pathCount", 1}});
  const auto deployTimer = [](uint64_t value) {
    return replayMake("timer_deployTimerSettings", {{"settings.value0.raw", value}, {"settings.value1.raw", value + 1}});
  };
  const Request commitTimer = replayMake("timer_sendMessage", {{"message", 1}});
  const Request bindGenerationTriggers = replayMake("trig_setSessionContext", {{"path", 0x40}, {"pathCount", 2}});
  const Request bindAcquisitionTriggers = replayMake("trig_setSessionContext", {{"path", 0x50}, {"pathCount", 2}});
  const auto exportWidth = [](int32_t signal, uint64_t width) {
    return replayMake("trig_programExportPulseWidth",
                      {{"triggerId", static_cast<uint32_t>(signal)}, {"width.raw", width}});
  };
  const auto adcFullScale = [](uint64_t record) { return replayMake("BasecardConfigV1_setAdcFullScale", {{"record", record}}); };
  // Message 1 applies what the key's primitives were given; 6 applies a DAC gain only below the
  // one it holds.
  const auto applyKey = [](uint64_t key, uint64_t message = 1) {
    return replayMake("BasecardConfigV1_sendMessage", {{"primitiveIds", key}, {"count", 1}, {"messageType", message}});
  };
  const auto flush = [](uint64_t name, uint64_t length) {
    return replayMake("arm_flushRegMap", {{"name", name}, {"nameLength", length}});
  };
  const Request bindFreqShift = replayMake("freqshift_setSessionContext", {{"path", 0x60}, {"pathCount", 3}});
  const auto deployFreqShift = [](uint64_t raw) {
    return replayMake("freqshift_deployFrequencyShift", {{"shift.raw", raw},
                                                         {"shift.format.signedness", 1},
                                                         {"shift.format.wordLength", 48},
                                                         {"shift.format.integerWordLength", 0}});
  };
  const Request commitFreqShift = replayMake("freqshift_sendMessage", {{"message", 1}});
  const auto dacGain = [](uint64_t record) {
    return replayMake("BasecardConfigV1_setGains", {{"records", record}, {"count", 1}});
  };
  const Request bindGain = replayMake("digitalgain_setSessionContext", {{"path", 0x70}, {"pathCount", 3}});
  const Request bindAdcFir = replayMake("equalizer_setSessionContext", {{"path", 0x320}, {"pathCount", 3}});
  const Request deployAdcFir = replayMake("equalizer_deploySettings", {{"count", 96},
                                                                       {"coefficients", 0x400},
                                                                       {"secondSetting.raw", 0x10},
                                                                       {"secondSetting.format.signedness", 1},
                                                                       {"secondSetting.format.wordLength", 16},
                                                                       {"secondSetting.format.integerWordLength", 1}});
  const Request commitAdcFir = replayMake("equalizer_sendMessage", {{"message", 0}});

  std::vector<NamedSeed> seeds;
  const auto add = [&](const std::string& name, uint64_t forms, const std::vector<Step>& steps) {
    seeds.push_back({name, forms, encodeLifecycle(steps, arena)});
  };
  // The first client (A) compiles on an engine's list (a list compiled: bound, opened, a gain
  // committed), the second (C) sends direct requests around it. A direct request must write what
  // differs from what the hardware holds, whatever A's compile sent between.
  // (1) Components the compile's place change must reach: the Zelk control, the timer-event block,
  // the shared trigger block's export widths.
  add("replay-direct-zelk-configure-after-a-compile-sent-it", kFormedReplayJudged,
      {replayStep(replaySecond(bindZelk)), replayStep(replaySecond(zelk(8))),
       replayStep(replaySecond(zelk(7)), kListCompiled), replayStep(listStep(0)), replayStep(bindZelk),
       replayStep(zelk(8)), replayStep(replaySecond(zelk(8)))});
  add("replay-direct-timer-event-after-a-compile-sent-it", kFormedReplayJudged,
      {replayStep(replaySecond(bindTimer)), replayStep(replaySecond(deployTimer(0x700)), kListCompiled),
       replayStep(replaySecond(commitTimer)), replayStep(bindTimer), replayStep(deployTimer(0x701)),
       replayStep(commitTimer), replayStep(replaySecond(deployTimer(0x701))), replayStep(replaySecond(commitTimer))});
  add("replay-direct-shared-export-width-after-a-compile-sent-it", kFormedReplayJudged,
      {replayStep(replaySecond(bindAcquisitionTriggers)), replayStep(replaySecond(exportWidth(-110, 0x30)), kListCompiled),
       replayStep(listStep(0)), replayStep(bindAcquisitionTriggers), replayStep(exportWidth(-110, 0x31)),
       replayStep(replaySecond(exportWidth(-110, 0x31)))});
  // (2) A direct write of one half of a register after the compile wrote the other half.
  add("replay-direct-export-width-half-after-a-compile-wrote-the-other", kFormedReplayJudged,
      {replayStep(replaySecond(bindGenerationTriggers)), replayStep(replaySecond(exportWidth(2, 5))),
       replayStep(replaySecond(exportWidth(3, 2)), kListCompiled), replayStep(bindGenerationTriggers),
       replayStep(exportWidth(3, 9)), replayStep(replaySecond(exportWidth(2, 6)))});
  // (3) The timer's staged settings: C commits, deploys, A deploys and commits, C commits.
  add("replay-direct-timer-commit-after-a-compile-deployed", kFormedReplayJudged,
      {replayStep(replaySecond(bindTimer)), replayStep(replaySecond(deployTimer(5))),
       replayStep(replaySecond(commitTimer), kListCompiled), replayStep(replaySecond(deployTimer(11))),
       replayStep(bindTimer), replayStep(deployTimer(13)), replayStep(commitTimer), replayStep(replaySecond(commitTimer))});
  // (4) The ADC's requested and applied full scale: (a) C requests 1500, A's compile on the
  // acquisition list requests 1700 and applies it, C applies; (b) C requests 1700 inside A's
  // compile, A's step 0, C applies.
  add("replay-direct-adc-apply-after-a-compile-applied", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(bindAcquisitionList), replayStep(startCompile),
       replayStep(listStep(0)), replayStep(adcFullScale(0x110)), replayStep(applyKey(0x120)),
       replayStep(replaySecond(applyKey(0x120)))});
  add("replay-direct-adc-request-lost-to-a-compile-step", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(bindAcquisitionList), replayStep(startCompile), replayStep(replaySecond(adcFullScale(0x110))),
       replayStep(listStep(0)), replayStep(replaySecond(applyKey(0x120)))});
  // (5) A direct flush of a map (unforced) after A's compile applied a value into its list: the
  // ADC's map, and the IQ output card's CPLD map after A's compile programmed the IQ routing.
  add("replay-direct-flush-of-the-adc-map-after-a-compile", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(bindAcquisitionList), replayStep(startCompile), replayStep(adcFullScale(0x110)),
       replayStep(applyKey(0x120)), replayStep(replaySecond(flush(0x200, sizeof adcMap)))});
  const auto routing = [](uint64_t record) { return replayMake("IQConfigV1_setSwitches", {{"settings", record}, {"count", 1}}); };
  const Request applyOutput =
      replayMake("IQConfigV1_sendMessage", {{"subsystem", 1}, {"componentIds", 0x170}, {"count", 1}, {"messageType", 1}});
  add("replay-direct-flush-of-the-iq-output-map-after-a-compile", kFormedReplayJudged,
      {replayStep(replaySecond(routing(0x160))), replayStep(replaySecond(applyOutput), kListCompiled),
       replayStep(listStep(0)), replayStep(routing(0x168)), replayStep(applyOutput),
       replayStep(replaySecond(flush(0x240, sizeof iqOutMap)))});
  // The staged settings the IQ primitives keep per place (told of each place change by the list
  // session): C sets the IQ output card's routing, A's compile sets another, C applies its own; the
  // same with the DAC's gain (C's 10 over the hardware's 5, A's 5).
  add("replay-placed-iq-output-switch-apply-after-a-compile-set-another", kFormedReplayJudged,
      {replayStep(replaySecond(routing(0x168)), kListCompiled), replayStep(routing(0x160)),
       replayStep(replaySecond(applyOutput))});
  add("replay-placed-dac-gain-apply-after-a-compile-set-another", kFormedReplayJudged,
      {replayStep(replaySecond(dacGain(0x140))), replayStep(replaySecond(applyKey(0x130, 6))),
       replayStep(replaySecond(dacGain(0x150)), kListCompiled), replayStep(dacGain(0x140)),
       replayStep(replaySecond(applyKey(0x130)))});
  // What the ADC's primitive keeps of what it applied (an apply the compile's list took in is the
  // list's only): C requests and applies 1500, A's compile requests and applies 1700, C requests
  // and applies 1700: its apply must reach the chip.
  add("replay-applied-adc-apply-of-what-a-compile-applied", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(bindAcquisitionList), replayStep(startCompile), replayStep(adcFullScale(0x110)),
       replayStep(applyKey(0x120)), replayStep(replaySecond(adcFullScale(0x110))),
       replayStep(replaySecond(applyKey(0x120)))});
  // (6) A DSP kernel's deployed settings: C deploys and commits, deploys another, A's compile
  // deploys and commits its own, C commits.
  add("replay-direct-freqshift-commit-after-a-compile-deployed", kFormedReplayJudged,
      {replayStep(replaySecond(bindFreqShift)), replayStep(replaySecond(deployFreqShift(100))),
       replayStep(replaySecond(commitFreqShift), kListCompiled), replayStep(replaySecond(deployFreqShift(101))),
       replayStep(bindFreqShift), replayStep(deployFreqShift(102)), replayStep(commitFreqShift),
       replayStep(replaySecond(commitFreqShift))});
  // The same with what the calibration synthesizer last programmed (on the generation list, whose
  // compile takes its writes in): C programs 82 then 81, A's compile programs 82, C programs 82.
  const auto synthConfigure = [](uint64_t header) {
    return replayMake("IQConfigV1_setSynthConfiguration", {{"header", header}, {"entries", 0x300}, {"count", 1}});
  };
  const Request synthProgram =
      replayMake("IQConfigV1_sendMessage", {{"subsystem", 0}, {"componentIds", 0x310}, {"count", 1}, {"messageType", 1}});
  add("replay-applied-synthesizer-program-of-what-a-compile-programmed", kFormedReplayJudged,
      {replayStep(replaySecond(synthConfigure(0x2E0))), replayStep(replaySecond(synthProgram)),
       replayStep(replaySecond(synthConfigure(0x2C0))), replayStep(replaySecond(synthProgram), kListCompiled),
       replayStep(synthConfigure(0x2E0)), replayStep(synthProgram), replayStep(replaySecond(synthConfigure(0x2E0))),
       replayStep(replaySecond(synthProgram))});
  // A compile on the generation list applies the ADC's full scale through to the chip (the list
  // does not take the ADC's map in: the write is the hardware's), between a direct client's apply and
  // its next request and apply: the chip differs from the run without the compile from that step on,
  // which the judge leaves to the compile; the direct client's own apply after it is judged.
  add("replay-compile-adc-apply-reaching-the-card-on-the-generation-list", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(bindGenerationList), replayStep(startCompile), replayStep(adcFullScale(0x110)),
       replayStep(applyKey(0x120)), replayStep(replaySecond(adcFullScale(0x180))),
       replayStep(replaySecond(applyKey(0x120)))});
  // The same with a reset sent in the compile's apply's step, after it.
  add("replay-compile-adc-apply-reaching-the-card-then-a-reset", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(bindGenerationList), replayStep(startCompile), replayStep(adcFullScale(0x110)),
       replayStep(applyKey(0x120), kResetRequest), replayStep(replayThird(adcFullScale(0x180))),
       replayStep(replayThird(applyKey(0x120)))});
  // The same with the second client's routing notifier destroyed on the harness's thread in that
  // step, after the compile's apply.
  add("replay-compile-adc-apply-reaching-the-card-then-a-notifier", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(bindGenerationList), replayStep(startCompile), replayStep(adcFullScale(0x110)),
       Step{applyKey(0x120), kNotifier, 0x30}, replayStep(replayThird(adcFullScale(0x180))),
       replayStep(replayThird(applyKey(0x120)))});
  // The direct client requested another full scale before the compile opened and applies it after
  // the compile's apply reached the chip: its apply writes the chip in the run without the compile,
  // and must in the input's run too (the place the compile's write left is compared again).
  add("replay-compile-adc-apply-reaching-the-card-then-a-direct-apply-of-an-earlier-request", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(replaySecond(adcFullScale(0x180))), replayStep(bindGenerationList), replayStep(startCompile),
       replayStep(adcFullScale(0x110)), replayStep(applyKey(0x120)), replayStep(replaySecond(applyKey(0x120)))});
  // The same with the waveform generation's deployed settings (the engine's waveform block, reached
  // through the session's list binding): C deploys another after its commit, A's compile deploys and
  // commits its own, C commits: its own must reach the engine. And the multi-record acquisition's
  // deployed settings the other way: C deploys between A's compile's deploy and commit: A's list
  // must commit A's (its program the same without C's deploy). Seen in the program, not on the
  // board: each run starts where the one before left the driver, and C's commit skipped after A's
  // would leave the value the run before left, which the replays compared would both hold.
  const auto deployWaveform = [](uint64_t v) {
    return replayMake("wgen_deploySettings2",
                      {{"settings.register14", 61 + v}, {"settings.register13", 31}, {"settings.register12", 500}});
  };
  const Request commitWaveform = replayMake("wgen_commit");
  add("replay-direct-waveform-commit-after-a-compile-deployed", kFormedReplayJudged,
      {replayStep(replaySecond(bindGenerationList)), replayStep(replaySecond(deployWaveform(0))),
       replayStep(replaySecond(commitWaveform), kListCompiled), replayStep(replaySecond(deployWaveform(1))),
       replayStep(deployWaveform(2)), replayStep(commitWaveform), replayStep(replaySecond(commitWaveform))});
  const auto deployAcquisition = [](uint64_t v) {
    return replayMake("mra_deployAcquisitionSettings", {{"settings.register3", 0x40 + v}});
  };
  const Request commitAcquisition = replayMake("mra_commitAcquisitionSettings");
  add("replay-compile-acquisition-commit-after-a-direct-deploy", kFormedReplayProgram,
      {replayStep(replaySecond(bindAcquisitionList)), replayStep(bindAcquisitionList), replayStep(startCompile),
       replayStep(deployAcquisition(2)), replayStep(replaySecond(deployAcquisition(1))), replayStep(commitAcquisition)});
  // (7) A compile's own step: the hardware's DAC gain is 5 (C's), A's step 0 applies 10 and deploys
  // 5, C sends a request, A's step 1 applies 5 (as a lower gain): the list must write it.
  add("replay-compile-dac-gain-step-after-a-direct-request", kFormedReplayProgram,
      {replayStep(replaySecond(dacGain(0x140))), replayStep(replaySecond(applyKey(0x130, 6)), kListCompiled),
       replayStep(dacGain(0x150)), replayStep(applyKey(0x130)), replayStep(dacGain(0x140)),
       replayStep(replaySecond(bindGain)), replayStep(listStep(1)), replayStep(applyKey(0x130, 6))});

  // (7b) A's compile commits the ADC's FIR filter at step 0, C commits it directly and deploys taps
  // after. The run after the input starts with C's taps on the chip, where the input's started
  // without them: the compile's program is not compared with a replay over that other start (its
  // commit writes only what differs from the chip), the rest is judged.
  add("replay-compile-adc-fir-commit-then-a-direct-commit-and-deploy", kFormedReplayJudged,
      {replayStep(bindAcquisitionList), replayStep(bindAdcFir), replayStep(replaySecond(bindAdcFir)),
       replayStep(startCompile), replayStep(listStep(0)), replayStep(commitAdcFir),
       replayStep(replaySecond(commitAdcFir)), replayStep(replaySecond(deployAdcFir))});

  // (8) The caller's memory: A's compile fetches its program into the memory that holds the
  // generation list's path, C (after a direct request of its own) binds that list from there. With
  // the compile C's bind reads the program's words and is refused, without it C binds: the judge
  // compares up to C's bind and no further.
  const Request fetchOverPath = replayMake("listmode_getBufferContents", {{"buffer", 0x00}, {"capacity", 0x40}});
  add("replay-direct-bind-over-a-path-a-compile-fetch-overwrote", kFormedReplayJudged | kFormedReplayMemoryApart,
      {replayStep(bindGenerationList), replayStep(startCompile),
       replayStep(replayMake("listmode_generateListEvent", {{"event", 1}})), replayStep(replaySecond(bindZelk)),
       replayStep(replaySecond(zelk(8))), replayStep(fetchOverPath), replayStep(replaySecond(bindGenerationList)),
       replayStep(replaySecond(replayMake("listmode_getBufferSizeInElements")))});

  // Actions between, with A's compile on the acquisition list open: (a) a reset (sent on A's
  // session) right after A's compile applied 1700 into its list: C's request and apply of 1700 must
  // reach the chip (C's 1500 at the end, so that each run starts from another full scale); (b) C's
  // close, then A's compile requests 1700: the hardware's stays C's 1500, which a third client's
  // apply finds applied; (c) A's close in mid-compile after C requested 1700: C's apply must write
  // it; (d) a reservation request in A's compile, its last request (kept in every run: the
  // reservation client is the device's), after A's compile applied 1600 (the full scale a reset
  // leaves requested), then a reset: a third client's apply must write 1600 over C's 1500.
  const Request anyInstrument = replayMake("listmode_getBufferSizeInElements");
  add("replay-action-reset-with-a-compile-open", kFormedReplayJudged,
      {replayStep(bindAcquisitionList), replayStep(startCompile), replayStep(adcFullScale(0x110)),
       replayStep(applyKey(0x120), kResetRequest), replayStep(replaySecond(adcFullScale(0x110))),
       replayStep(replaySecond(applyKey(0x120))), replayStep(replaySecond(adcFullScale(0x100))),
       replayStep(replaySecond(applyKey(0x120)))});
  add("replay-action-another-clients-close-with-a-compile-open", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(bindAcquisitionList), replayStep(startCompile), replayAction(kPark, replaySecond(anyInstrument)),
       replayStep(adcFullScale(0x110)), replayStep(replayThird(applyKey(0x120)))});
  add("replay-action-compiling-client-closed-mid-compile", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(bindAcquisitionList), replayStep(startCompile), replayStep(replaySecond(adcFullScale(0x110))),
       replayStep(listStep(0)), replayAction(kPark, anyInstrument), replayStep(replaySecond(applyKey(0x120)))});
  const Request descriptor = replayMake("reservation_setDescriptor", {{"text", 0x280}, {"length", 6}});
  add("replay-compile-reservation-then-a-reset", kFormedReplayJudged,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(bindAcquisitionList), replayStep(startCompile), replayStep(adcFullScale(0x180)),
       replayStep(applyKey(0x120)), replayStep(descriptor, kResetRequest), replayStep(replayThird(applyKey(0x120)))});

  // Unnamed, for the mutations (three without actions, two with): two and three clients, one compiling (a gain, steps, an event) and
  // the others sending the families above directly around it, none of them inside the compile; a
  // mutation that moves one of those requests into the compile (its client, its place) or repeats
  // one after it forms the orders above.
  const auto listEvent = [](uint64_t event) { return replayMake("listmode_generateListEvent", {{"event", event}}); };
  add("", 0,
      {replayStep(replaySecond(bindZelk)), replayStep(replaySecond(zelk(3)), kListCompiled), replayStep(listStep(1)),
       replayStep(replaySecond(bindTimer)), replayStep(replaySecond(deployTimer(22))), replayStep(listEvent(2)),
       replayStep(replaySecond(commitTimer)), replayStep(replaySecond(zelk(4)))});
  add("", 0,
      {replayStep(replaySecond(bindGenerationTriggers)), replayStep(replaySecond(exportWidth(2, 1)), kListCompiled),
       replayStep(replayThird(bindFreqShift)), replayStep(replayThird(deployFreqShift(7))), replayStep(listStep(1)),
       replayStep(replayThird(commitFreqShift)), replayStep(replaySecond(exportWidth(3, 4))),
       replayStep(replayThird(adcFullScale(0x100)))});
  add("", 0,
      {replayStep(replayThird(adcFullScale(0x110))), replayStep(bindAcquisitionList), replayStep(startCompile),
       replayStep(listStep(0)), replayStep(replaySecond(bindZelk)), replayStep(replaySecond(zelk(9))),
       replayStep(replayThird(applyKey(0x120))), replayStep(listEvent(3))});
  // With actions between: A's compile on the acquisition list requests and applies a full scale
  // and the device is reset, or a session closes (C's, then A's) while it is open, C sending its
  // own full scales around; a mutation that gives C's request after the action A's full scale, or
  // moves the close, forms the action orders above.
  add("", 0,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(replaySecond(applyKey(0x120))),
       replayStep(bindAcquisitionList), replayStep(startCompile), replayStep(adcFullScale(0x110)),
       replayStep(applyKey(0x120), kResetRequest), replayStep(replaySecond(adcFullScale(0x100))),
       replayStep(replaySecond(applyKey(0x120)))});
  add("", 0,
      {replayStep(replaySecond(adcFullScale(0x100))), replayStep(bindAcquisitionList), replayStep(startCompile),
       replayAction(kPark, replaySecond(anyInstrument)), replayStep(adcFullScale(0x110)),
       replayAction(kPark, anyInstrument), replayStep(replaySecond(adcFullScale(0x110))),
       replayStep(replayThird(applyKey(0x120)))});
  return seeds;
}

} // namespace qxdevfuzz
