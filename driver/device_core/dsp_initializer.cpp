/*
 * Brings the DSP blocks of both engines to their defaults by walking a fixed table of steps. The
 * constructor builds the equalizer coefficients once, and later initialize calls deploy that same
 * vector, so another load needs no rebuilding. attachEngineResources has to supply the resources
 * first; initialize then turns a table entry into either a data-path call or a path, a session, an
 * optional deploy and a commit. The caller's status carries errors that end the walk, while a
 * fresh local status takes what a single block reports.
 */
#include "device_core/dsp_initializer.h"

#include "engine_control/instruction_framework_resources.h"
#include "platform/memory/memory.h"
#include "primitive_framework/primitive_codes.h"

namespace nQX9713K000 {
namespace {

using nQXAPAL000::deleteObject;
using nQXAPAL000::kComponentName;
using tStatus = nQXAPALS100::tStatus;
using Path = cbak::InstructionFrameworkResources::Path;

constexpr const char kFile[] = "source/qx9713k/DspInitializer";

// The default equalizer filter: raw values in the coefficient format, four runs of 32.
constexpr int32_t kDefaultCoefficients[DspInitializer::kCoefficientCount] = {
         -1,       3,      -3,      -3,      -6,     -12,     -10,      24,
         23,     -32,    8518,  -19311,   17608,  -11599,    1291,  129098,
       1256,  -11636,   17602,  -19306,    8643,     -84,     -79,      60,
         62,     -53,     -25,      58,     -44,      16,      -2,       0,

        -50,     226,    -371,     240,     -17,    -782,    1698,     -85,
      -1655,     -95,    8924,  -18110,   17813,  -12063,     855,  127085,
       1458,  -10289,   18132,  -19770,    8253,   -2416,    1409,    3517,
      -4043,    1059,     668,   -1153,    1010,    -448,      80,       0,

         10,     -43,      44,      52,    -114,     205,    -347,    -369,
        833,     454,      21,   -1880,     780,    -925,   -1957,     586,
       2502,     376,   -2056,    1568,    -331,    2147,    -662,   -3099,
       2816,    -564,    -543,     887,    -714,     284,     -45,       0,

         -3,      13,     -24,      18,      14,     -42,     -11,      67,
         22,     -72,     424,   -1212,    1140,    -942,   -2908,     -19,
       2881,     942,   -1077,    1244,    -353,    -120,     -78,      99,
         61,     -79,     -22,      77,     -62,      26,      -4,       0,
};

// The engine ids also act as a selector: a resampler step picks its rate word by comparing its
// engine with kAcquisitionEngine.
constexpr uint16_t kAcquisitionEngine = 2401;
constexpr uint16_t kGenerationEngine = 2400;
constexpr uint16_t kDspElement = 1620;
constexpr uint16_t kAcquisitionResampler = 1610;
constexpr uint16_t kGenerationResampler = 1617;
constexpr uint32_t kAcquisitionDataPathMessage = 8;

// Chooses the handling in initialize: the two data-path values are dealt with before a path is
// built, the others in the switch. A new value needs a case there, because the default branch
// passes over it without an error.
enum class Block : uint8_t {
  kAcquisitionDataPath,
  kGenerationDataPath,
  kOffset,
  kGain,
  kEqualizer,
  kFrequencyShift,
  kImpairments,
  kResampler,
};

struct Step {
  Block block;
  uint16_t engine;   // data-path steps: unused
  uint16_t element;  // under the engine's DSP element
  // Tells apart blocks that share an element id: the generation engine's two gain steps have the
  // same engine and element and differ only here, 0 and 1.
  uint8_t instance;
};

// The sequence, in order.
constexpr Step kSteps[] = {
    {Block::kAcquisitionDataPath, kAcquisitionEngine, 0, 0},
    {Block::kOffset, kAcquisitionEngine, qxdspcontrol::v1::iqOffset::CommandControl::getUID(), 0},
    {Block::kGain, kAcquisitionEngine, qxdspcontrol::v1::iqGain::CommandControl::getUID(), 0},
    {Block::kEqualizer, kAcquisitionEngine, qxdspcontrol::v1::eq::CommandControl::getUID(), 0},
    {Block::kFrequencyShift, kAcquisitionEngine, qxdspcontrol::v1::freqShift::CommandControl::getUID(), 0},
    {Block::kImpairments, kAcquisitionEngine, qxdspcontrol::v1::iqImpairments::CommandControl::getUID(), 0},
    {Block::kResampler, kAcquisitionEngine, kAcquisitionResampler, 0},
    {Block::kGenerationDataPath, kGenerationEngine, 0, 0},
    {Block::kGain, kGenerationEngine, qxdspcontrol::v1::iqGain::CommandControl::getUID(), 0},
    {Block::kResampler, kGenerationEngine, kGenerationResampler, 0},
    {Block::kImpairments, kGenerationEngine, qxdspcontrol::v1::iqImpairments::CommandControl::getUID(), 0},
    {Block::kEqualizer, kGenerationEngine, qxdspcontrol::v1::eq::CommandControl::getUID(), 0},
    {Block::kGain, kGenerationEngine, qxdspcontrol::v1::iqGain::CommandControl::getUID(), 1},
};

// Deploys (when the session opened cleanly) and commits without force; the session is deleted.
template <class Session, class Deploy, class Commit>
void configure(Session* session, tStatus& status, Deploy&& deploy, Commit&& commit) {
  // Without a session there is nothing to commit or delete, and the caller moves on to the next
  // step.
  if (session == nullptr) return;
  // A fatal status skips only the deploy; the commit call and the delete still follow, so an
  // opened session is released on either path.
  if (status.isNotFatal()) deploy(*session);
  commit(*session);
  deleteObject(session);
}

} // namespace

// Reserving all 128 slots first puts an allocation failure ahead of the loop, so the vector is
// then left empty and not partly filled.
DspInitializer::DspInitializer(tStatus& status) : coefficients_(), secondValue_(0, kCoefficientFormat) {
  coefficients_.reserve(kCoefficientCount, status);
  if (status.isFatal()) return;
  // The table holds raw values, not fractions: 18 bits with 1 integer bit leave 17 fraction bits,
  // so 129098 stands for 129098 / 131072, about 0.985.
  for (int32_t raw : kDefaultCoefficients) coefficients_.push_back(qxfxptype::Number(raw, kCoefficientFormat), status);
}

DspInitializer::~DspInitializer() = default;

// Stores a borrowed pointer and takes no lock. A detach does not stop an initialize already
// running, which reads the pointer once at its start; that is why callers must serialise the two.
void DspInitializer::attachEngineResources(cbak::InstructionFrameworkResources* resources) { resources_ = resources; }

void DspInitializer::initialize(uint64_t acquisitionRateWord, uint64_t generationRateWord, tStatus& status) {
  if (status.isFatal()) return;
  if (resources_ == nullptr) {
    status.setCode(cbak::kStatusObjectMissing, kComponentName, kFile, __LINE__);
    return;
  }
  cbak::InstructionFrameworkResources& resources = *resources_;
  for (const Step& step : kSteps) {
    if (status.isFatal()) return;
    // Made anew for each step, so an error from one block cannot make the next block's calls see a
    // failed status.
    tStatus local;
    if (step.block == Block::kAcquisitionDataPath) {
      const uint32_t message = kAcquisitionDataPathMessage;
      // The control is obtained from the resources and not deleted here, unlike the sessions
      // below.
      if (auto* control = resources.getAcqDataPathControl(local)) control->sendMessages(&message, 1, local);
      continue;
    }
    if (step.block == Block::kGenerationDataPath) {
      if (auto* control = resources.getGenDataPathControl(local)) control->initializeDataPath(local);
      continue;
    }

    Path path;
    // From engine down to block: the second generation gain step gives {2400, 0}, {1620, 0}, {gain
    // UID, 1}.
    const qxifw::PathElement elements[3] = {{step.engine, 0}, {kDspElement, 0}, {step.element, step.instance}};
    // Uses the caller's status and not the local one, since a path cut short could name the wrong
    // element.
    for (const qxifw::PathElement& element : elements) path.push_back(element, status);
    if (status.isFatal()) return;

    switch (step.block) {
    case Block::kOffset:
      configure(
          resources.createDigitalOffsetSession(path, local), local,
          [&](auto& s) {
            // Raw 0x18000 is 98304, and 98304 / 131072 gives 0.75 for the first offset; the second
            // is zero.
            const qxdspcontrol::v1::iqOffset::OffsetSettings offsets{qxfxptype::Number(kDefaultOffset, kOffsetFormat),
                                                                     qxfxptype::Number(0, kOffsetFormat)};
            s.deployOffsetSettings(offsets, local);
          },
          [&](auto& s) { s.commit(local, false); });
      break;
    case Block::kGain:
      // The empty deploy step means no gain value is written from here: the session is only
      // opened, committed and deleted.
      configure(resources.createDigitalGainSession(path, local), local, [](auto&) {},
                [&](auto& s) { s.commit(local, false); });
      break;
    case Block::kEqualizer:
      configure(
          resources.createEqualizerSession(path, local), local,
          [&](auto& s) { s.deploySettings(coefficients_, secondValue_, local); },
          [&](auto& s) { s.sendMessage(equalizerk::EqualizerSessionImpl::kMessageCommit, local); });
      break;
    case Block::kFrequencyShift:
      configure(
          resources.createFreqShiftSession(path, local), local,
          [&](auto& s) {
            s.deployFrequencyShift(qxfxptype::Number(kDefaultFrequencyShift, kFrequencyShiftFormat), local);
          },
          [&](auto& s) { s.commit(local, false); });
      break;
    case Block::kImpairments:
      configure(resources.createImpairmentsSession(path, local), local, [](auto&) {},
                [&](auto& s) { s.commit(local, false); });
      break;
    case Block::kResampler: {
      // Both resamplers share this case, so the engine decides which of the caller's two words is
      // used.
      const uint64_t word = step.engine == kAcquisitionEngine ? acquisitionRateWord : generationRateWord;
      configure(
          resources.createResamplerSession(path, local), local,
          [&](auto& s) {
            // The format is 48 bits wide, so a word that fits it stays positive in the signed
            // 64-bit cast.
            s.deployFractionalResampleRate(qxfxptype::Number(static_cast<int64_t>(word), kRateFormat), local);
          },
          [&](auto& s) { s.commit(false, local); });
      break;
    }
    default: break;
    }
  }
}

} // namespace nQX9713K000
