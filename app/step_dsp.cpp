// The DSP kernels on the simulated FPGA: the nine kernels' resources are built over the subsystem
// tree as the device builds them after an FPGA programming, every block each kernel found is
// listed, each equalizer gets its default filter through an equalizer session and the filter the
// block then holds is shown. With --dsp-path, a gain of 0.5 in both components is committed to
// the gain block at that path.
#include <optional>
#include <string>
#include <vector>

#include "board/fpga/dsp_blocks.h"
#include "board/fpga/instruction_engine.h"
#include "dsp_kernels/caldsp/resources.h"
#include "dsp_kernels/kernels/equalizer_kernel.h"
#include "dsp_kernels/kernels/forwarding_kernels.h"
#include "register_access/ifw/subsystem_map.h"
#include "sim_steps.h"
#include "support/engine_target.h"

namespace step_dsp {
namespace {

// The parts of the driver whose codes the step prints: the DSP kernels and the instruction framework under them.
constexpr sim::Parts kAnswered = sim::Part::Dsp | sim::Part::RegisterAccess;

using nQXAPALS100::tStatus;
constexpr char kStep[] = "dsp";

// --dsp-path: where the gain is committed; empty: nowhere.
std::string gainPathText;
// The parsed form of gainPathText. parsePath assigns it only after the whole text has passed, and
// runDsp skips the gain part while it is empty.
std::vector<qxifw::PathElement> gainPath;

// "2400.0/1620.0/1613.0": element type and instance per step, '/' between steps.
std::string parsePath(const std::string& text) {
  // Collected locally so that a text refused halfway leaves gainPath as it was.
  std::vector<qxifw::PathElement> path;
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    // Cuts one step out of the text. In "2400.0/1620.0" the first slash is at 6, giving "2400.0"
    // and a new start of 7; the second search finds no slash, so the rest of the text is the last
    // step.
    const std::string step = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const size_t dot = step.find('.');
    // This also refuses empty steps, such as the one after a trailing slash. An accepted path
    // therefore has at least one element.
    if (dot == std::string::npos) return "\"" + step + "\" is not TYPE.INSTANCE (for example 2400.0/1620.0/1613.0)";
    uint64_t type = 0, instance = 0;
    // The bounds 0xFFFF here and 0xFF for the instance match the widths of the two path fields, so
    // the casts at push_back lose nothing.
    std::string why = sim::parseNumber(step.substr(0, dot), 0xFFFF, type);
    if (!why.empty()) return "the element type of \"" + step + "\": " + why;
    why = sim::parseNumber(step.substr(dot + 1), 0xFF, instance);
    if (!why.empty()) return "the instance of \"" + step + "\": " + why;
    path.push_back({static_cast<uint16_t>(type), static_cast<uint8_t>(instance)});
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  gainPath = path;
  return "";
}

// Unlike the multimeter step, this one does not declare itself idle without its option: runDsp
// lists the kernels and commits the equalizer filters with or without --dsp-path.
void addOptions(sim::Options& options, sim::Context&) {
  options.text("--dsp-path", "PATH", gainPathText,
               "Commit a gain of 0.5 in both components to the digital-gain block at PATH (element type and "
               "instance per step from the FPGA's root, for example 2400.0/1620.0/1613.0) and show the word written",
               parsePath);
}

// The path in the driver's vector, as a request hands it over.
void fillPath(const std::vector<qxifw::PathElement>& steps, qxhtl::Vector<qxifw::PathElement>& path, tStatus& status) {
  for (const qxifw::PathElement& step : steps) path.push_back(step, status);
}

// The path of a context from the root, as "2400.0/1620.0/1615.0"; found by walking the tree.
bool findPath(const qxifw::ContextInterface* node, const qxifw::ContextInterface* wanted, std::string& path) {
  // A match leaves path untouched, so the wanted node contributes nothing itself and each caller
  // puts its child's step in front while the recursion unwinds. For a node 1615.0 below 1620.0
  // below 2400.0 the text grows from "1615.0" to "1620.0/1615.0" to "2400.0/1620.0/1615.0". The
  // root itself gives an empty path.
  if (node == wanted) return true;
  tStatus status;
  qxhtl::Vector<const qxifw::ContextInterface*> children;
  node->getChildren(children, status);
  for (const qxifw::ContextInterface* child : children) {
    const qxifw::ContextInfo info = child->getInfo(status);
    std::string step = std::to_string(info.UID) + "." + std::to_string(info.instance);
    // A fresh string for each child, and path is written only on success, so branches searched in
    // vain leave no trace in the result.
    std::string below;
    if (findPath(child, wanted, below)) {
      path = step + (below.empty() ? "" : "/" + below);
      return true;
    }
  }
  return false;
}

// A template because the kernels' maps have different types; it needs only forEach and
// getConstructionStatus from them. It returns false only when the map was built with a fatal
// status. A kernel that found no block is reported but counts as success.
template <class Map>
bool listBlocks(const char* kernel, const Map& map, const qxifw::ContextInterface* root) {
  const tStatus& built = map.getConstructionStatus();
  uint64_t found = 0;
  map.forEach([&](const qxifw::ContextInterface* context, auto*) {
    tStatus status;
    std::string path;
    // The result is not tested: a context that is not below root is still listed, with an empty
    // path.
    findPath(root, context, path);
    const qxifw::ContextInfo info = context->getInfo(status);
    // Register offset 0 is translated only to learn which subsystem the block's registers belong
    // to.
    const uint8_t subsystem = context->contextualizeRead(0, status).subsystem;
    sim::report(kStep, "  %-22s %-14s UID %u, subsystem %u", kernel, path.c_str(), info.UID, subsystem);
    ++found;
  });
  // Tested after the listing, so the blocks found before a failed construction are still shown.
  if (built.isFatal()) {
    sim::report(kStep, "  %-22s built with status %s", kernel, sim::statusText(built.getCode(), kAnswered).c_str());
    return false;
  }
  if (found == 0) sim::report(kStep, "  %-22s no block", kernel);
  return true;
}

// Words are separated by one space and printed without leading zeros: 0x10 and 0xff give "10 ff".
// The buffer has room for the space, 16 hex digits and the terminator, 18 characters in all.
std::string hexWords(const std::vector<uint64_t>& words) {
  std::string text;
  char word[24];
  for (uint64_t w : words) {
    std::snprintf(word, sizeof word, "%s%llx", text.empty() ? "" : " ", static_cast<unsigned long long>(w));
    text += word;
  }
  return text;
}

// Works on an FPGA model of its own and ignores the step context. The stages build on each other:
// the subsystem tree is read, the kernels are built on its root, their blocks are listed, the
// equalizers are committed and, if asked for, the gain. A stage that fails ends the step.
bool runDsp(sim::Context&) {
  // The block models and the counting target are constructed on this engine, and the kernels on
  // that target, so the order of declaration matters: destruction runs in reverse and the engine
  // goes last.
  board::fpga::InstructionEngine fpga;
  board::fpga::DspBlocks models(fpga);
  qxtest::CountingEngineTarget target(fpga);
  tStatus status;
  std::optional<qxifw::SubsystemMap> subsystems;
  subsystems.emplace(target, status);
  const qxifw::ContextInterface* root = subsystems->getContext(0, status);
  // One test covers both the reading of the directory and the lookup of its root, since they share
  // the status. The kernel constructors below dereference root, so it must not be null past this
  // point.
  if (status.isFatal() || root == nullptr) {
    sim::report(kStep, "subsystem directory not read: %s", sim::statusText(status.getCode(), kAnswered).c_str());
    return false;
  }

  // All nine kernels share one target, whose counters keep running. Later parts of the step
  // therefore take a copy of a counter first and print the difference.
  resamplerk::ResamplerResourcesImpl resampler(target, *root);
  iqDataTriggerK::IQDataTriggerResourcesImpl trigger(target, *root);
  impairmentsk::ImpairmentsResourcesImpl impairments(target, *root);
  freqshiftk::FreqShiftResourcesImpl shift(target, *root);
  equalizerk::EqualizerResourcesImpl equalizer(target, *root);
  digitaloffsetk::DigitalOffsetResourcesImpl offset(target, *root);
  digitalgaink::DigitalGainResourcesImpl gain(target, *root);
  caldspk::CalInDSPResourcesImpl calIn(target, *root);
  caldspk::CalOutDSPResourcesImpl calOut(target, *root);
  sim::report(kStep, "nine kernels built over the FPGA's subsystem tree with %llu instructions; blocks found:",
              static_cast<unsigned long long>(target.instructions));
  bool ok = listBlocks("resampler", resampler.getCommandControlMap(), root);
  // The call stands to the left of && so that it runs even when an earlier kernel failed. With ok
  // first, one failure would suppress the listing of the kernels after it.
  ok = listBlocks("IQ data trigger", trigger.getCommandControlMap(), root) && ok;
  ok = listBlocks("IQ impairments", impairments.getCommandControlMap(), root) && ok;
  ok = listBlocks("frequency shift", shift.getCommandControlMap(), root) && ok;
  ok = listBlocks("equalizer", equalizer.getCommandControlMap(), root) && ok;
  ok = listBlocks("digital offset", offset.getCommandControlMap(), root) && ok;
  ok = listBlocks("digital gain", gain.getCommandControlMap(), root) && ok;
  ok = listBlocks("calibration input", calIn.getCommandControlMap(), root) && ok;
  ok = listBlocks("calibration output", calOut.getCommandControlMap(), root) && ok;
  if (!ok) return false;

  // Each equalizer's default filter, committed through a session as a request would.
  for (const auto& model : models.equalizers()) {
    // The models know their subsystem, while sessions are opened by path, so subsystem 1 is mapped
    // to engine element 2400 and any other to 2401. The path then goes down through the DSP
    // element to the equalizer, instance 0 at each step.
    const uint16_t engineUID = model->subsystem() == 1 ? 2400 : 2401;
    qxhtl::Vector<qxifw::PathElement> path;
    fillPath({{engineUID, 0}, {board::fpga::kDspUID, 0}, {board::fpga::kEqualizerUID, 0}}, path, status);
    equalizerk::EqualizerSession* session = equalizer.createSession(path, status);
    if (session == nullptr) {
      sim::report(kStep, "no equalizer session: %s", sim::statusText(status.getCode(), kAnswered).c_str());
      return false;
    }
    equalizerk::EqualizerSessionTraits traits{};
    // Read while the session exists; the report that uses the traits comes after its deletion.
    session->getTraits(traits);
    const uint64_t before = target.instructions;
    const uint64_t callsBefore = target.calls;
    // No filter is set on the session beforehand, so what this commits is the default one.
    session->sendMessage(equalizerk::EqualizerSessionImpl::kMessageCommit, status);
    // The caller owns the session. Deleting it ahead of the status test releases it on the failure
    // path too.
    delete session;
    if (status.isFatal()) {
      sim::report(kStep, "equalizer commit failed: %s", sim::statusText(status.getCode(), kAnswered).c_str());
      return false;
    }
    sim::report(kStep, "equalizer %u.0/%u.0/%u.0 (%s of %u taps): default filter in %llu instructions, %llu call",
                engineUID, board::fpga::kDspUID, board::fpga::kEqualizerUID,
                traits.layout == equalizerk::kLayoutFourSets ? "four sets" : "two sets",
                traits.tapsPerSet, static_cast<unsigned long long>(target.instructions - before),
                static_cast<unsigned long long>(target.calls - callsBefore));
    // These words come from the block model and not from the driver, so they show what reached the
    // block.
    for (const auto& [bank, words] : model->banks())
      sim::report(kStep, "  bank %llu (hex): %s", static_cast<unsigned long long>(bank), hexWords(words).c_str());
    sim::report(kStep, "  scalar: %llx", static_cast<unsigned long long>(model->scalar()));
  }

  if (gainPath.empty()) return true;
  qxhtl::Vector<qxifw::PathElement> path;
  fillPath(gainPath, path, status);
  qxdspcontrol::v1::iqGain::CommandControlInterface* session = gain.createSession(path, status);
  if (session == nullptr) {
    sim::report(kStep, "no digital-gain block at %s: %s", gainPathText.c_str(),
                sim::statusText(status.getCode(), kAnswered).c_str());
    return false;
  }
  qxdspcontrol::v1::iqGain::GainFxpConfigs formats;
  session->getFxpConfigs(formats, status);
  // One half is the bit just below the binary point. With a word length of 16 and 1 integer bit
  // there are 15 fraction bits, the shift is 14 and the raw value 16384, which is 0.5 of 32768.
  // The format needs at least one fraction bit, or the shift count would be negative.
  const int64_t half = int64_t{1} << (formats.first.wordLength() - formats.first.integerWordLength() - 1);
  session->deployGainSettings({qxfxptype::Number(half, formats.first), qxfxptype::Number(half, formats.second)},
                              status);
  // Taken after the settings are deployed, so that the difference covers the commit alone.
  const uint64_t writesBefore = target.writes;
  session->commit(status, false);
  delete session;
  // Both gain components are expected in a single write. A commit that reports success but wrote
  // nothing, or wrote more than once, fails the step as well; past this test the target's last
  // write is known to be the gain word.
  if (status.isFatal() || target.writes != writesBefore + 1) {
    sim::report(kStep, "gain commit at %s failed: %s", gainPathText.c_str(),
                sim::statusText(status.getCode(), kAnswered).c_str());
    return false;
  }
  sim::report(kStep, "gain 0.5/0.5 committed at %s: wrote 0x%llx to address 0x%llx", gainPathText.c_str(),
              static_cast<unsigned long long>(target.lastWriteData),
              static_cast<unsigned long long>(target.lastWriteAddress));
  return true;
}

sim::StepRegistration dsp(750, kStep, runDsp, addOptions, {.needs = ""});

} // namespace
} // namespace step_dsp
