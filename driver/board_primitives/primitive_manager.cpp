/*
 * Builds, owns and tears down the hardware primitives of a board with IQ daughter cards, and
 * routes configuration requests to them. A build makes two settling handlers first (slot 0
 * acquisition, slot 1 generation), then the basecard primitives, then the IQ ones over them,
 * filing the records they report by instance and id. Requests later resolve a primitive by that
 * key or by component uid, check that the id takes the request, and forward it. Errors travel in a
 * tStatus: once it is fatal the later steps do nothing, so most methods need no unwinding of their
 * own. List mode sessions get the same primitives as state listeners.
 */
#include "board_primitives/primitive_manager.h"

#include "board_description/device_capabilities.h"
#include "board_description/register_map_collection.h"
#include "engine_control/instruction_framework_resources.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "primitive_framework/adc/adc_digital_offset_primitive.h"
#include "primitive_framework/adc/adc_fir_filter_primitive.h"
#include "primitive_framework/primitive_codes.h"

namespace nQX9713K000 {

namespace {

namespace apal = nQXAPAL000;
using ConfigV1ki::ComponentUID;
using tStatus = nQXAPALS100::tStatus;

constexpr int32_t kStatusObjectMissing = cbak::kStatusObjectMissing;    // -1074098093
// Reported for an id, instance, record kind or subsystem outside what the request accepts, as
// opposed to a component that cannot be found at all.
constexpr int32_t kStatusNotTaken = cbak::kStatusOutOfRange;            // -1074097800
constexpr int32_t kStatusValueTooLarge = cbak::kStatusTooManySamples;   // -1074097810
// Reported by the settling queries when the handler holds no control for the timer, as happens
// while no instruction framework resources are set.
constexpr int32_t kStatusNoSettlingControl = cbak::kStatusIfwMemberMissing;  // -1074100464

// The IQ components, by kind: switches (0x80), common mode (0x201), multimeters (0x400).
constexpr ComponentUID kInA{0x80, 0, 0};
constexpr ComponentUID kInB{0x80, 2, 0};
constexpr ComponentUID kInC{0x80, 3, 0};
constexpr ComponentUID kInD{0x80, 4, 0};
constexpr ComponentUID kInE{0x80, 5, 0};
constexpr ComponentUID kInF{0x80, 6, 0};
constexpr ComponentUID kInG{0x80, 31, 0};
constexpr ComponentUID kInH{0x80, 32, 0};
constexpr ComponentUID kInSignaling{0x80, 10, 0};
constexpr ComponentUID kOutA{0x80, 1, 0};
constexpr ComponentUID kOutB{0x80, 12, 0};
constexpr ComponentUID kOutC{0x80, 13, 0};
constexpr ComponentUID kOutD{0x80, 14, 0};
constexpr ComponentUID kOutE{0x80, 15, 0};
constexpr ComponentUID kCrossSwitch{0x80, 30, 0};
constexpr ComponentUID kInU0{0x201, 0, 0};
constexpr ComponentUID kInU1{0x201, 1, 0};
constexpr ComponentUID kInU2{0x201, 2, 0};
constexpr ComponentUID kOutU0{0x201, 10, 0};
constexpr ComponentUID kOutU1{0x201, 11, 0};
constexpr ComponentUID kOutU2{0x201, 12, 0};
constexpr ComponentUID kSingleEnded{0x400, 0, 0};
constexpr ComponentUID kSingleEndedPower{0x400, 1, 0};
constexpr ComponentUID kSingleEndedSpare{0x400, 2, 0};
constexpr ComponentUID kDmm268{0x400, 10, 0};
constexpr ComponentUID kDmm268Power{0x400, 12, 0};
constexpr ComponentUID kDmm268Spare{0x400, 13, 0};
constexpr ComponentUID kDmm267{0x400, 11, 0};
// Equal to kDmm268Power: both differential meters name {0x400, 12, 0} as their power component and
// {0x400, 13, 0} as their spare, so a uid alone does not tell the two apart here.
constexpr ComponentUID kDmm267Power{0x400, 12, 0};
constexpr ComponentUID kDmm267Spare{0x400, 13, 0};
constexpr ComponentUID kDacGain{1, 26, 0};

constexpr uint32_t kCalSynthUidConstant = 0x660040;
// Where the ADC's DSP primitives serve: the acquisition baseband block.
constexpr qxifw::PathElement kAdcDspPath[] = {{2401, 0}, {1699, 0}, {1701, 0}};

// The IQ component ids and which of them take which request.
enum : uint32_t {
  // An id has a meaning only together with its instance: 256 on instance 0 is the input switches
  // and on instance 1 the output switch. The same holds for 261, the input and the output common
  // mode.
  kIdSwitches = 256,
  kIdCalSynth = 259,
  kIdCommonMode = 261,
  kIdSignaling = 264,
  kIdCrossSwitch = 265,
  kIdSingleEnded = 266,
  kIdDmm267 = 267,
  kIdDmm268 = 268,
};

// The caller passes its own __LINE__, so the status points at the place of the refusal and not at
// this helper.
void fail(int64_t code, tStatus& status, uint64_t line) {
  status.setCode(code, apal::kComponentName, PrimitiveManager::kSourceFile, line);
}

// Packs instance and id into one listener key: instance 1 with id 256 gives 0x01000100. The id has
// to fit in 24 bits, or it runs into the instance bits.
int32_t keyOf(uint32_t instance, uint32_t id) { return static_cast<int32_t>((instance << 24) | id); }

// Constructs a primitive with the status-taking allocation; one whose constructor fails is deleted.
template <typename T, typename... Args>
T* make(tStatus& status, Args&&... args) {
  // A fatal status on entry yields null without an allocation. Callers test the result in an if,
  // so a member whose replacement was not made keeps its old primitive.
  if (status.isFatal()) return nullptr;
  T* made = apal::createObject<T>(status, static_cast<Args&&>(args)...);
  // The constructors are handed the same status object as their last argument, so a fatal status
  // with a non-null pointer means that the allocation worked and the constructor failed.
  if (made != nullptr && status.isFatal()) {
    apal::deleteObject(made);
    return nullptr;
  }
  return made;
}

} // namespace

// Takes the registrar and builds nothing; the overload that takes the register maps is the one
// that runs a build.
PrimitiveManager::PrimitiveManager(rfkyoreserve::iReservationPolicyRegistrar* reservationManager)
    : CBA2PrimitiveManager(reservationManager), reservationManager_(reservationManager) {}

// buildPrimitives refuses to run without the baseband maps and the capabilities, so
// setRegisterMaps and setDeviceCapabilities have to come before it. That is also why capabilities_
// starts as null here and gets its value through the setter, which passes the basecard's share on
// to the base class. With a fatal status on entry the object exists but holds no build; the caller
// has to look at the status.
PrimitiveManager::PrimitiveManager(cbak::InstructionFrameworkResources* ifwResources,
                                   const DeviceSpecificCapabilities* capabilities, RegisterMapCollection& maps,
                                   rfkyoreserve::iReservationPolicyRegistrar* reservationManager, tStatus& status)
    : CBA2PrimitiveManager(reservationManager), capabilities_(nullptr), ad9695Rev2Map_(maps.getAd9695Rev2RegMap()),
      ad9695WindowedMap_(maps.getAd9695WindowedRegMap()), adcWindowSize_(maps.getAdcWindowSize()),
      ifwResources_(ifwResources), reservationManager_(reservationManager), iqIn0Cpld_(maps.getIqIn0CpldRegMap()),
      iqOut0Cpld_(maps.getIqOut0CpldRegMap()) {
  if (status.isFatal()) return;
  setRegisterMaps(maps.getPrivateEndpoint(), maps.getCoreBasebandEndpoint(), maps.getRxBasebandEndpoint(),
                  maps.getTxBasebandEndpoint());
  setDeviceCapabilities(capabilities);
  buildPrimitives(iqOut0Cpld_, iqIn0Cpld_, maps.getIqCal0CpldRegMap(), maps.getIqCalExt0CpldRegMap(), status);
}

// Runs before the base class destructor, so the base state that the release calls reach is still
// alive.
PrimitiveManager::~PrimitiveManager() { releaseOwnPrimitives(); }

// Drops what this class owns, the ADC included; the other basecard primitives and the settling
// handlers are not touched here. Also used by buildPrimitives to clear away a rebuild that stopped
// part way.
void PrimitiveManager::releaseOwnPrimitives() {
  // The lookup table goes first, so no key leads to a primitive that is about to be deleted.
  iqListeners_.clear();
  release(differentialDmm1_);
  release(differentialDmm0_);
  release(singleEndedDmm_);
  release(crossSwitch_);
  release(calSynth_);
  release(iqOutLm95071_);
  release(iqInLm95071_);
  release(iqOutTmp112_);
  release(iqInTmp112_);
  // The monitor maps go after the TMP112 sensors, which were constructed over them.
  release(iqOutTempMonitorMap_);
  release(iqInTempMonitorMap_);
  release(iqInSignaling_);
  release(iqInSwitches_);
  release(iqInCommonMode_);
  release(iqInPower_);
  release(dacGain_);
  release(iqOutCommonMode_);
  release(iqOutSwitch_);
  release(iqOutPower_);
  // The base class was given the ADC as three interfaces; they are taken back before the object
  // behind them goes.
  setAdcInterfaces(nullptr, nullptr, nullptr);
  release(adcPrimitive_);
}

// ---- Building ---------------------------------------------------------------------------------------

void PrimitiveManager::setDeviceCapabilities(const DeviceSpecificCapabilities* capabilities) {
  // A null pointer is stored too: sensorVariant then reports no variant and buildPrimitives
  // refuses. The basecard configuration passed on earlier is left as it was in that case.
  capabilities_ = capabilities;
  if (capabilities == nullptr) return;
  setBasecardConfiguration(capabilities->capability6, capabilities->capability7, capabilities->capability2,
                           capabilities->capability3, capabilities->capability4, capabilities->capability16,
                           capabilities->capability17);
}

// Selects the temperature sensor type: 0 is the TMP112 pair, 1 the LM95071 pair. Without
// capabilities the result is 0xFFFFFFFF, which matches neither, so no sensor is built or read.
uint32_t PrimitiveManager::sensorVariant() const {
  return capabilities_ != nullptr ? capabilities_->iqDaughterCardRevision : 0xFFFFFFFFu;
}

// Removes every route to a primitive before it is deleted: the setting listeners by one call, the
// IQ keys by a scan. The match is by pointer and not by key, so entries that already name a
// replacement stay. Null is accepted and does nothing.
void PrimitiveManager::forget(cbak::iPrimitive* primitive) {
  if (primitive == nullptr) return;
  forgetSettingListener(primitive);
  size_t index = 0;
  // A primitive can be filed under several keys, so the scan does not stop at the first hit.
  while (index < iqListeners_.size()) {
    if (iqListeners_.primitiveAt(index) == primitive) {
      // The removal has its own status, which is dropped: forget has no way to report, and its
      // callers go on to delete the primitive.
      tStatus removed;
      iqListeners_.remove(iqListeners_.keyAt(index), removed);
    } else {
      // The index moves only when nothing was removed; after a removal the same position holds the
      // next entry, which must be looked at as well.
      ++index;
    }
  }
}

// Deletes a registered primitive. The routes to it have to go first, since the listener table
// holds plain pointers.
template <typename T>
void PrimitiveManager::discard(T* primitive) {
  forget(primitive);
  apal::deleteObject(primitive);
}

// Runs a whole build, the first one or a rebuild over the existing one. New handlers go into the
// slots first, the primitives are replaced one by one over them, and the old handlers are deleted
// last. The numbered steps continue in buildOverNewHandlers.
void PrimitiveManager::buildPrimitives(nIqOut0CpldRegMap::tIqOut0CpldRegMap* iqOut0Cpld,
                                       nIqIn0CpldRegMap::tIqIn0CpldRegMap* iqIn0Cpld,
                                       nIqCal0CpldRegMap::tIqCal0CpldRegMap* iqCal0Cpld,
                                       nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap* iqCalExt0Cpld, tStatus& status) {
  if (status.isFatal()) return;
  // 1. Everything the primitives are built over.
  if (rxBaseband_ == nullptr || txBaseband_ == nullptr || coreBaseband_ == nullptr || iqOut0Cpld == nullptr ||
      iqIn0Cpld == nullptr || iqCal0Cpld == nullptr || iqCalExt0Cpld == nullptr || capabilities_ == nullptr) {
    // Checked before anything is created, so a refusal here leaves an earlier build untouched.
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  // 2. The engine's settling controls, when an FPGA is loaded; their errors are dropped.
  wqtifwprim::SettlingControl* controls[4] = {nullptr, nullptr, nullptr, nullptr};
  if (ifwResources_ != nullptr) {
    // One status per getter, so each call starts from a fresh one whatever the call before it
    // reported. A control that could not be had is no reason to stop the build.
    tStatus local[5];
    // The order matters for the handlers below: controls 0 and 1 become timers 0 and 1 of the
    // acquisition handler, controls 2 and 3 those of the generation handler.
    controls[0] = ifwResources_->getAcqSettlingControl0(local[0]);
    controls[1] = ifwResources_->getAcqSettlingControl1(local[1]);
    controls[2] = ifwResources_->getGenSettlingControl0(local[2]);
    controls[3] = ifwResources_->getGenSettlingControl1(local[3]);
    scaleByTwoControl_ = ifwResources_->getDSPScaleDataByTwoControl(local[4]);
  }
  // 3. Two new settling handlers replace the old ones, which stay until no primitive over them is
  //    left.
  auto* acquisition = apal::createObject<cbak::SettlingTimerHandler>(status, controls[0], controls[1]);
  auto* generation = apal::createObject<cbak::SettlingTimerHandler>(status, controls[2], controls[3]);
  // If either handler failed, both go. settlingServices_ has not been changed yet, so existing
  // primitives keep their handlers.
  if (status.isFatal()) {
    apal::deleteObject(acquisition);
    apal::deleteObject(generation);
    return;
  }
  // Primitives of an earlier build were constructed over these two, so they have to outlive the
  // replacement below.
  cbak::SettlingTimerHandler* oldAcquisition = settlingServices_[0];
  cbak::SettlingTimerHandler* oldGeneration = settlingServices_[1];
  // From here on whatever is built reads its handler from these slots and so gets the new one. The
  // switch must therefore come before buildOverNewHandlers.
  settlingServices_[0] = acquisition;
  settlingServices_[1] = generation;
  buildOverNewHandlers(iqOut0Cpld, iqIn0Cpld, iqCal0Cpld, iqCalExt0Cpld, status);
  // A rebuild that stopped part way leaves primitives of the old build over the old handlers:
  // nothing of either build stays.
  if (status.isFatal() && (oldAcquisition != nullptr || oldGeneration != nullptr)) {
    // On a first build both old pointers are null and this branch is skipped: what was made before
    // the failure stays, over the new handlers, which stay as well.
    releaseOwnPrimitives();
    releaseBasecardPrimitives();
    // The slots are emptied after the primitives over those handlers have been released.
    setSettlingService(1, nullptr);
    setSettlingService(0, nullptr);
  }
  // By now each primitive over the old handlers has been replaced or released.
  apal::deleteObject(oldGeneration);
  apal::deleteObject(oldAcquisition);
}

// Builds in a fixed order over the handlers in settlingServices_. The steps share a pattern: make
// the new primitive, put it in the member, register its records, then discard the old one. A
// failing step leaves status fatal, and make and registerPrimitive then do nothing for the steps
// after it.
void PrimitiveManager::buildOverNewHandlers(nIqOut0CpldRegMap::tIqOut0CpldRegMap* iqOut0Cpld,
                                            nIqIn0CpldRegMap::tIqIn0CpldRegMap* iqIn0Cpld,
                                            nIqCal0CpldRegMap::tIqCal0CpldRegMap* iqCal0Cpld,
                                            nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap* iqCalExt0Cpld,
                                            tStatus& status) {
  // 4. The basecard primitives, the ADC among them.
  cbak::BasecardClockConfiguration clock;
  cbak::initializeDefaultClockConfiguration(clock);
  setComponentConfigurations(cbak::boardJesdConfiguration(), cbak::boardDac38j84Configuration(), clock);
  createPrimitives(status);
  // Without the basecard primitives none of the daughter card ones are attempted.
  if (status.isFatal()) return;
  // 5.-11. The daughter cards'.
  buildTemperatureSensors(*iqOut0Cpld, *iqIn0Cpld, status);
  buildInputGroup(*iqIn0Cpld, *iqCal0Cpld, status);
  buildOutputGroup(*iqOut0Cpld, status);
  // The constructor gets the emptied record list and registerPrimitive reads that list straight
  // afterwards. The member is set before registration, so even if registration fails the new
  // object has an owner and will be released.
  if (auto* gain = make<BasecardDacGainPrimitive>(status, &txBaseband_->dac38j84, freshListeners(),
                                                  settlingServices_[1], kDacGain, status)) {
    BasecardDacGainPrimitive* old = dacGain_;
    dacGain_ = gain;
    registerPrimitive(gain, listeners_, status);
    discard(old);
  }
  buildMultimeters(*iqOut0Cpld, *iqCal0Cpld, *iqCalExt0Cpld, status);
  // The synthesizer settles over slot 0, the acquisition handler, while its list writes belong to
  // the generation session; see addListStateListeners.
  if (auto* synth = make<wqtiqk::CalSynthMax2871Primitive>(
          status, &iqCal0Cpld->max2871, &iqCal0Cpld->lmk04828, &iqCal0Cpld->signalPath, &iqCal0Cpld->power,
          freshListeners(), settlingServices_[0], capabilities_->calSynthRevision, kCalSynthUidConstant,
          status)) {
    wqtiqk::CalSynthMax2871Primitive* old = calSynth_;
    calSynth_ = synth;
    registerPrimitive(synth, listeners_, status);
    discard(old);
  }
  // This primitive works on the external calibration card's signal path, not on the map the
  // synthesizer uses.
  if (auto* cross = make<wqtiqk::IqCrossSwitchPrimitive>(status, &iqCalExt0Cpld->signalPath, kCrossSwitch,
                                                         freshListeners(), settlingServices_[0],
                                                         status)) {
    wqtiqk::IqCrossSwitchPrimitive* old = crossSwitch_;
    crossSwitch_ = cross;
    registerPrimitive(cross, listeners_, status);
    discard(old);
  }
}

// Empties the one shared record list and lends it to the next constructor. It holds the records of
// a single primitive at a time, so registerPrimitive has to read it before the next call here.
PrimitiveManager::tListeners& PrimitiveManager::freshListeners() {
  listeners_.erase(listeners_.begin(), listeners_.end());
  return listeners_;
}

// The sensors report no listener records and are not registered. They are reached through their
// members by reinitializeIq and readTemperature, which pick by the same variant as this method.
void PrimitiveManager::buildTemperatureSensors(nIqOut0CpldRegMap::tIqOut0CpldRegMap& out,
                                               nIqIn0CpldRegMap::tIqIn0CpldRegMap& in, tStatus& status) {
  using tMonitor = nIqTempMonitorRegMap::tIqTempMonitorRegMap;
  const uint32_t variant = sensorVariant();
  if (variant == 0) {
    // The TMP112 engines lie in the cards' CPLD windows.
    tMonitor* inMap = apal::createObject<tMonitor>(status, in.getAccessor(), arm::busAddressOf(in.regmapTrailer(), 0),
                                                   0u, arm::kFullWindowSize);
    tMonitor* outMap = apal::createObject<tMonitor>(status, out.getAccessor(),
                                                    arm::busAddressOf(out.regmapTrailer(), 0), 0u,
                                                    arm::kFullWindowSize);
    // A sensor is attempted only when its map exists, since the map is what it is constructed
    // over.
    auto* inSensor = inMap != nullptr ? apal::createObject<wqtiqk::TMP112SensorPrimitive>(status, inMap) : nullptr;
    auto* outSensor = outMap != nullptr ? apal::createObject<wqtiqk::TMP112SensorPrimitive>(status, outMap) : nullptr;
    // The four objects are taken together or not at all. On a failure the new ones are deleted,
    // sensors before the maps under them, and the members keep the earlier set.
    if (status.isFatal()) {
      apal::deleteObject(outSensor);
      apal::deleteObject(inSensor);
      apal::deleteObject(outMap);
      apal::deleteObject(inMap);
      return;
    }
    // The old sensors go before their maps. Plain deletion is enough, without forget, because no
    // listener entry names them.
    apal::deleteObject(iqInTmp112_);
    apal::deleteObject(iqOutTmp112_);
    apal::deleteObject(iqInTempMonitorMap_);
    apal::deleteObject(iqOutTempMonitorMap_);
    iqInTempMonitorMap_ = inMap;
    iqOutTempMonitorMap_ = outMap;
    iqInTmp112_ = inSensor;
    iqOutTmp112_ = outSensor;
  } else if (variant == 1) {
    // These sensors use the temperature block of the card's own register map, so no separate
    // monitor map is created. A variant other than 0 and 1 builds no sensor and leaves status as
    // it is; reinitializeIq is where it is reported.
    auto* inSensor = apal::createObject<wqtiqk::LM95071TemperatureSensorPrimitive>(status, &in.temperature);
    auto* outSensor = apal::createObject<wqtiqk::LM95071TemperatureSensorPrimitive>(status, &out.temperature);
    if (status.isFatal()) {
      apal::deleteObject(outSensor);
      apal::deleteObject(inSensor);
      return;
    }
    apal::deleteObject(iqInLm95071_);
    apal::deleteObject(iqOutLm95071_);
    iqInLm95071_ = inSensor;
    iqOutLm95071_ = outSensor;
  }
}

// Builds the input card's primitives over the acquisition handler. A replaced primitive is
// remembered in a local and discarded at the end. That local stays null where nothing was
// replaced, and a member whose make failed still holds its earlier object.
void PrimitiveManager::buildInputGroup(nIqIn0CpldRegMap::tIqIn0CpldRegMap& in,
                                       nIqCal0CpldRegMap::tIqCal0CpldRegMap& cal, tStatus& status) {
  cbak::SettlingTimerHandler* handler = settlingServices_[0];
  wqtiqk::IqInPowerPrimitive* oldPower = nullptr;
  wqtiqk::IqInCommonModePrimitive* oldCommonMode = nullptr;
  wqtiqk::IqInSwitchesPrimitive* oldSwitches = nullptr;
  wqtiqk::IqInSignalingPrimitive* oldSignaling = nullptr;
  // The power primitive takes no record list and is not registered, so requests cannot address it;
  // reinitializeIq calls it through its member.
  if (auto* power = make<wqtiqk::IqInPowerPrimitive>(status, &in.power, status)) {
    oldPower = iqInPower_;
    iqInPower_ = power;
  }
  if (auto* common = make<wqtiqk::IqInCommonModePrimitive>(status, &in.vcomControl, &in.bandGap, kInU0, kInU1, kInU2,
                                                           freshListeners(), handler, status)) {
    oldCommonMode = iqInCommonMode_;
    iqInCommonMode_ = common;
    registerPrimitive(common, listeners_, status);
  }
  // The input switches span three register maps: the input card, the calibration card and the
  // receive baseband. That is why addListStateListeners gives them to both lists.
  if (auto* switches = make<wqtiqk::IqInSwitchesPrimitive>(status, &in.signalPath, &cal.signalPath,
                                                           &rxBaseband_->rxBaseband, kInA, kInG, kInH, kInB, kInC,
                                                           kInD, kInE, kInF, freshListeners(), handler, status)) {
    oldSwitches = iqInSwitches_;
    iqInSwitches_ = switches;
    registerPrimitive(switches, listeners_, status);
  }
  if (auto* signaling = make<wqtiqk::IqInSignalingPrimitive>(status, &in.signalPath, kInSignaling, freshListeners(),
                                                             handler, status)) {
    oldSignaling = iqInSignaling_;
    iqInSignaling_ = signaling;
    registerPrimitive(signaling, listeners_, status);
  }
  // Old primitives go in the reverse of the order in which they were made. The new ones are
  // registered by now, and discard matches by pointer, so their entries survive.
  discard(oldSignaling);
  discard(oldSwitches);
  discard(oldCommonMode);
  discard(oldPower);
}

// Works like buildInputGroup, but over the generation handler in slot 1.
void PrimitiveManager::buildOutputGroup(nIqOut0CpldRegMap::tIqOut0CpldRegMap& out, tStatus& status) {
  cbak::SettlingTimerHandler* handler = settlingServices_[1];
  wqtiqk::IqOutPowerPrimitive* oldPower = nullptr;
  wqtiqk::IqOutSwitchPrimitive* oldSwitch = nullptr;
  wqtiqk::IqOutCommonModePrimitive* oldCommonMode = nullptr;
  if (auto* power = make<wqtiqk::IqOutPowerPrimitive>(status, &out.power, status)) {
    oldPower = iqOutPower_;
    iqOutPower_ = power;
  }
  if (auto* outputSwitch = make<wqtiqk::IqOutSwitchPrimitive>(status, &out.signalPath, kOutA, kOutB, kOutC, kOutD,
                                                              kOutE, freshListeners(), handler, status)) {
    oldSwitch = iqOutSwitch_;
    iqOutSwitch_ = outputSwitch;
    registerPrimitive(outputSwitch, listeners_, status);
  }
  if (auto* common = make<wqtiqk::IqOutCommonModePrimitive>(status, &out.vcomControl, &out.bandGap, kOutU0, kOutU1,
                                                            kOutU2, freshListeners(), handler, status)) {
    oldCommonMode = iqOutCommonMode_;
    iqOutCommonMode_ = common;
    registerPrimitive(common, listeners_, status);
  }
  discard(oldCommonMode);
  discard(oldSwitch);
  discard(oldPower);
}

// Builds the three multimeters, which draw on the calibration cards' maps and on the output card's
// power block. The single-ended meter and 267 settle over slot 0, meter 268 over slot 1.
void PrimitiveManager::buildMultimeters(nIqOut0CpldRegMap::tIqOut0CpldRegMap& out,
                                        nIqCal0CpldRegMap::tIqCal0CpldRegMap& cal,
                                        nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap& calExt, tStatus& status) {
  wqtiqk::IqSingleEndedDMMPrimitive* oldSingleEnded = nullptr;
  wqtiqk::IqDifferentialDMMPrimitive* old268 = nullptr;
  wqtiqk::IqDifferentialDMMPrimitive* old267 = nullptr;
  if (auto* dmm = make<wqtiqk::IqSingleEndedDMMPrimitive>(status, &cal.power, &cal.boardCal, &out.power, kSingleEnded,
                                                          kSingleEndedPower, kSingleEndedSpare, freshListeners(),
                                                          settlingServices_[0], status)) {
    oldSingleEnded = singleEndedDmm_;
    // The meter is handed this manager, whose listMayPlay answers by meter id, before it is
    // registered and can be reached by a request.
    dmm->watchLists(this);
    singleEndedDmm_ = dmm;
    registerPrimitive(dmm, listeners_, status);
  }
  // The member numbers run against the ids: differentialDmm1_ is meter 268 on the calibration
  // card, and differentialDmm0_ is meter 267 on the external one. The braces turn the unnamed
  // enumeration's value into a plain uint32_t for make's argument deduction.
  if (auto* dmm = make<wqtiqk::IqDifferentialDMMPrimitive>(status, &cal.power, &cal.dmm.dmm, &out.power, kDmm268,
                                                           kDmm268Power, kDmm268Spare, uint32_t{kIdDmm268}, 1u,
                                                           freshListeners(), settlingServices_[1], status)) {
    old268 = differentialDmm1_;
    dmm->watchLists(this);
    differentialDmm1_ = dmm;
    registerPrimitive(dmm, listeners_, status);
  }
  if (auto* dmm = make<wqtiqk::IqDifferentialDMMPrimitive>(status, &cal.power, &calExt.dmm.dmm, &out.power, kDmm267,
                                                           kDmm267Power, kDmm267Spare, uint32_t{kIdDmm267}, 0u,
                                                           freshListeners(), settlingServices_[0], status)) {
    old267 = differentialDmm0_;
    dmm->watchLists(this);
    differentialDmm0_ = dmm;
    registerPrimitive(dmm, listeners_, status);
  }
  // As in the other groups, the replaced meters go last, in reverse order of building.
  discard(old267);
  discard(old268);
  discard(oldSingleEnded);
}

// Files a primitive under each IQ record it reported, by key and by uid, and then hands the full
// record list to the base class. Basecard setting records are skipped in the loop because the base
// class deals with them.
void PrimitiveManager::registerPrimitive(cbak::iPrimitive* primitive, const tListeners& records, tStatus& status) {
  if (status.isFatal()) return;
  if (primitive == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  for (const cbak::iPrimitive::PrimitiveListenerData& record : records) {
    // Each record has its own status, so one that is refused does not keep the records after it
    // from being filed; the merge carries the error to the caller.
    tStatus recordStatus;
    if (record.kind == kKindIqMessage || record.kind == kKindIqSetting) {
      // Message and setting records use the same key form, so a primitive that reports both kinds
      // for one instance and id is found by either.
      iqListeners_.add(keyOf(record.instance, record.id), primitive, true, recordStatus);
      addComponentUID(record.uid, record.kind, record.instance, record.id, recordStatus);
    } else if (record.kind != kKindBasecardSetting) {
      fail(kStatusNotTaken, recordStatus, __LINE__);
    }
    status.merge(recordStatus);
  }
  // A separate status again: the base registration runs even when a record above failed.
  tStatus basecard;
  CBA2PrimitiveManager::registerPrimitive(primitive, records, basecard);
  status.merge(basecard);
}

// Looks up by request kind. Basecard settings go by id alone and ignore the instance; the two IQ
// kinds go by the packed key.
cbak::iPrimitive* PrimitiveManager::getPrimitive(uint32_t kind, uint32_t instance, uint32_t id, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (kind == kKindBasecardSetting) return getSettingListener(static_cast<int32_t>(id), status);
  // The key holds 8 bits of instance and 24 of id: anything wider would alias another key.
  if ((kind == kKindIqMessage || kind == kKindIqSetting) && instance <= 0xFF && id <= 0xFFFFFF) {
    // Without the range test, instance 0 with id 0x1000100 would give key 0x1000100, the same as
    // instance 1 with id 0x100, and so the wrong primitive.
    return iqListeners_.find(keyOf(instance, id), true, status);
  }
  fail(apal::kStatusResourceNotFound, status, __LINE__);
  return nullptr;
}

// Replaces the ADC primitive. Unlike the IQ primitives, which are swapped after the new one
// exists, the old ADC is gone before the new one is made, so a failure past the first check leaves
// the manager without an ADC.
void PrimitiveManager::createAdcPrimitive(tStatus& status) {
  if (status.isFatal()) return;
  // Tested while the old primitive is still in place, so this refusal costs nothing.
  if (coreBaseband_ == nullptr || rxBaseband_ == nullptr || ad9695Rev2Map_ == nullptr || reservations_ == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  // The ADC's reservation policy cannot be registered twice: the old primitive goes first.
  setAdcInterfaces(nullptr, nullptr, nullptr);
  forget(adcPrimitive_);
  apal::deleteObject(adcPrimitive_);
  // Cleared before the creation below, so that a failure there does not leave the member pointing
  // at a deleted object.
  adcPrimitive_ = nullptr;
  auto* adc = apal::createObject<cbak::AdcAD9695Rev2Primitive>(
      status, cbak::boardAdcConfiguration(), coreBaseband_->coreBaseband, *ad9695Rev2Map_, rxBaseband_->rxBaseband,
      freshListeners(), adcIdentity_, settlingServices_[0], *reservations_, status);
  if (status.isFatal()) {
    apal::deleteObject(adc);
    return;
  }
  // Calls the base class version directly: the ADC's records do not go through the IQ key table.
  CBA2PrimitiveManager::registerPrimitive(adc, listeners_, status);
  // Files the ADC under its setting key as well, in addition to the records it reported itself.
  addSettingListener(cbak::kSettingKeyAdc, adc, status);
  // Stored whatever the two registrations reported, so the object has an owner that releases it;
  // the caller learns of an error from status.
  adcPrimitive_ = adc;
  setAdcInterfaces(adc, adc, adc);
}

// Exchanges the engine under an existing build. The handlers stay the same objects, because the
// primitives were constructed over them; only the controls inside them are replaced. Null means
// the engine is gone.
void PrimitiveManager::setInstructionFrameworkResources(cbak::InstructionFrameworkResources* ifwResources) {
  ifwResources_ = ifwResources;
  if (ifwResources == nullptr) {
    // The controls came from the resources that are going away, so each handler has to let go of
    // its pair.
    for (cbak::SettlingTimerHandler* handler : settlingServices_) {
      if (handler != nullptr) handler->setSettlingControls(nullptr, nullptr);
    }
    // This pointer came from the same resources; programScaleDataByTwo refuses while it is null.
    scaleByTwoControl_ = nullptr;
    return;
  }
  // As in the build, one status per getter, and the errors are dropped: a control that is not
  // there is reported by the request that needs it.
  tStatus local[5];
  wqtifwprim::SettlingControl* acquisition0 = ifwResources->getAcqSettlingControl0(local[0]);
  wqtifwprim::SettlingControl* acquisition1 = ifwResources->getAcqSettlingControl1(local[1]);
  wqtifwprim::SettlingControl* generation0 = ifwResources->getGenSettlingControl0(local[2]);
  wqtifwprim::SettlingControl* generation1 = ifwResources->getGenSettlingControl1(local[3]);
  if (settlingServices_[0] != nullptr) settlingServices_[0]->setSettlingControls(acquisition0, acquisition1);
  if (settlingServices_[1] != nullptr) settlingServices_[1]->setSettlingControls(generation0, generation1);
  scaleByTwoControl_ = ifwResources->getDSPScaleDataByTwoControl(local[4]);
  // The FIR filter and digital offset primitives are attached to the engine's own resources, so a
  // newly set engine needs a new pair.
  attachAdcDspPrimitives();
}

// Creates the ADC's two DSP primitives and attaches them to the engine under the path kAdcDspPath.
// It has no status to report through, so a failure just means that the primitive is not attached.
// ifwResources_ must not be null; the caller has checked that.
void PrimitiveManager::attachAdcDspPrimitives() {
  // A manager that built nothing has no ADC maps to put them on.
  if (rxBaseband_ == nullptr || ad9695Rev2Map_ == nullptr || ad9695WindowedMap_ == nullptr) return;
  const uint8_t capability = capabilities_ != nullptr ? capabilities_->capability1 : 0;
  {
    tStatus local;
    equalizerk::EqualizerResourcesImpl* equalizer = ifwResources_->getEqualizerResources(local);
    // attachNonIfwElement takes a vector, so the constant path is copied element by element. A
    // failed push shows up in local and stops the block below.
    qxhtl::Vector<dspki::PathElement> path;
    for (const qxifw::PathElement& element : kAdcDspPath) path.push_back(element, local);
    if (local.isNotFatal() && equalizer != nullptr) {
      auto* filter = apal::createObject<cbak::AdcFirFilterPrimitive9695Rev2>(
          local, &rxBaseband_->rxBaseband, ad9695Rev2Map_, ad9695WindowedMap_, adcWindowSize_, capability, local);
      equalizer->attachNonIfwElement(path, filter, local);
      // A fatal local covers a failed constructor as well as a refused attach, and in both cases
      // the filter is deleted here. After a successful attach the manager keeps no pointer to it.
      if (local.isFatal()) apal::deleteObject(filter);
    }
  }
  {
    // A block and status of its own, so trouble with the equalizer does not keep the digital
    // offset from being attached.
    tStatus local;
    digitaloffsetk::DigitalOffsetResourcesImpl* offsets = ifwResources_->getDigitalOffsetResources(local);
    qxhtl::Vector<dspki::PathElement> path;
    for (const qxifw::PathElement& element : kAdcDspPath) path.push_back(element, local);
    if (local.isNotFatal() && offsets != nullptr) {
      // The ownership rule is the one of the FIR filter above: deleted here on failure, otherwise
      // left to the resources it was attached to.
      auto* offset = apal::createObject<cbak::AdcDigitalOffsetPrimitive9695Rev2>(
          local, &rxBaseband_->rxBaseband, ad9695Rev2Map_, ad9695WindowedMap_, adcWindowSize_, capability, local);
      offsets->attachNonIfwElement(path, offset, local);
      if (local.isFatal()) apal::deleteObject(offset);
    }
  }
}

// ---- Bring-up -----------------------------------------------------------------------------------------

void PrimitiveManager::initialize(tStatus& status) {
  // The base class goes first and the IQ defaults follow with the same status; reinitialize keeps
  // that order.
  CBA2PrimitiveManager::initialize(status);
  programDefaultIqRouting(status);
}

void PrimitiveManager::reinitialize(tStatus& status) {
  CBA2PrimitiveManager::reinitialize(status);
  programDefaultIqRouting(status);
}

// Gives instances 0 and 1 the same default arguments, routing before channel configuration on
// each.
void PrimitiveManager::programDefaultIqRouting(tStatus& status) {
  programIQRouting(0, 1, 0, status);
  programIQChannelConfiguration(0, 1, 0, status);
  programIQRouting(1, 1, 0, status);
  programIQChannelConfiguration(1, 1, 0, status);
}

// These primitives belong to the calibration side. One that does not exist is skipped without an
// error, in contrast to the seven that iqPrimitivesMissing insists on.
void PrimitiveManager::resetCalibrationPrimitives(tStatus& status) {
  if (calSynth_ != nullptr) calSynth_->reset(status);
  if (crossSwitch_ != nullptr) crossSwitch_->reset(status);
  if (singleEndedDmm_ != nullptr) singleEndedDmm_->reset(status);
  if (differentialDmm0_ != nullptr) differentialDmm0_->reset(status);
  if (differentialDmm1_ != nullptr) differentialDmm1_->reset(status);
}

// True, with the error set, when one of the seven daughter card primitives is absent. Callers rely
// on it to use those members without further null tests. The line is the caller's.
bool PrimitiveManager::iqPrimitivesMissing(tStatus& status, uint64_t line) const {
  if (iqOutPower_ == nullptr || iqOutSwitch_ == nullptr || iqOutCommonMode_ == nullptr || iqInPower_ == nullptr ||
      iqInCommonMode_ == nullptr || iqInSwitches_ == nullptr || iqInSignaling_ == nullptr) {
    fail(kStatusObjectMissing, status, line);
    return true;
  }
  return false;
}

// Brings the IQ cards to their starting state: calibration primitives first, then the sensors,
// then the output card and the input card. An error up to the check of the seven primitives ends
// the sequence before either card is powered up.
void PrimitiveManager::reinitializeIq(tStatus& status) {
  if (status.isFatal()) return;
  resetCalibrationPrimitives(status);
  if (status.isFatal()) return;
  // A known variant whose sensor was not built is passed over quietly; an unknown variant is an
  // error. By then the calibration primitives have already been reset.
  switch (sensorVariant()) {
  case 0:
    if (iqInTmp112_ != nullptr) iqInTmp112_->initialize(status);
    if (iqOutTmp112_ != nullptr) iqOutTmp112_->initialize(status);
    break;
  case 1:
    if (iqInLm95071_ != nullptr) iqInLm95071_->initialize(status);
    if (iqOutLm95071_ != nullptr) iqOutLm95071_->initialize(status);
    break;
  default:
    fail(apal::kStatusResourceNotFound, status, __LINE__);
    return;
  }
  // All seven are checked in one go, so the output card is not powered up only for an input
  // primitive to turn out missing.
  if (status.isFatal() || iqPrimitivesMissing(status, __LINE__)) return;
  // On each card the power primitive is called before the switch, common mode and signaling
  // primitives of that card.
  iqOutPower_->powerUp(status);
  iqOutSwitch_->reinitialize(status);
  iqOutCommonMode_->reinitialize(status);
  iqInPower_->powerUp(status);
  iqInCommonMode_->reinitialize(status);
  iqInSwitches_->reset(status);
  iqInSignaling_->reset(status);
}

// Initialization and reinitialization of the IQ primitives run the same full sequence; nothing is
// skipped the second time.
void PrimitiveManager::reinitializeIqPrimitives(tStatus& status) { reinitializeIq(status); }

void PrimitiveManager::initializeIqPrimitives(tStatus& status) { reinitializeIq(status); }

// ---- List mode ------------------------------------------------------------------------------------------

void PrimitiveManager::addAcquisitionListStateListeners(listmodek::Session& session, tStatus& status) {
  if (status.isFatal()) return;
  // For acquisition the ADC is required: without it the session gets an error and not a shorter
  // list of listeners.
  if (adcPrimitive_ == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  session.addStateListener(adcPrimitive_, status);
}

namespace {

// A listener of a card that may be missing (the calibration cards' multimeters and synthesizer).
void addIfPresent(listmodek::Session& session, listmodek::iListStateListener* listener, tStatus& status) {
  // A null listener adds nothing and sets no error, which is the difference from the required
  // primitives, whose absence is checked beforehand.
  if (status.isNotFatal() && listener != nullptr) session.addStateListener(listener, status);
}

} // namespace

// Adds the primitives that a list of the session's subsystem can write. The split follows the
// register maps and not the settling slots, so a calibration primitive may settle on one side and
// be listed on the other.
void PrimitiveManager::addListStateListeners(listmodek::Session& session, tStatus& status) {
  if (status.isFatal()) return;
  if (ifwResources_ == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  const uint8_t subsystem = session.getSubsystem();
  if (subsystem == ifwResources_->getAcquisitionSubsystem()) {
    // There is no return after the failure: status is fatal from then on, and each call in the
    // branch tests it, so no null listener reaches the session.
    if (iqInCommonMode_ == nullptr || iqInSwitches_ == nullptr || iqInSignaling_ == nullptr ||
        crossSwitch_ == nullptr) {
      fail(kStatusObjectMissing, status, __LINE__);
    }
    addAcquisitionListStateListeners(session, status);
    if (status.isNotFatal()) session.addStateListener(iqInCommonMode_, status);
    if (status.isNotFatal()) session.addStateListener(iqInSwitches_, status);
    if (status.isNotFatal()) session.addStateListener(iqInSignaling_, status);
    if (status.isNotFatal()) session.addStateListener(crossSwitch_, status);
    // The external calibration card's maps are the acquisition list's.
    addIfPresent(session, differentialDmm0_, status);
  } else if (subsystem == ifwResources_->getGenerationSubsystem()) {
    if (iqOutSwitch_ == nullptr || iqOutCommonMode_ == nullptr || dacGain_ == nullptr) {
      fail(kStatusObjectMissing, status, __LINE__);
    }
    // The basecard's generation listeners come first, as the ADC does in the acquisition branch.
    addGenerationListStateListeners(session, status);
    if (status.isNotFatal()) session.addStateListener(iqOutSwitch_, status);
    if (status.isNotFatal()) session.addStateListener(iqOutCommonMode_, status);
    if (status.isNotFatal()) session.addStateListener(dacGain_, status);
    // The calibration card's maps are the generation list's.
    addIfPresent(session, singleEndedDmm_, status);
    addIfPresent(session, differentialDmm1_, status);
    addIfPresent(session, calSynth_, status);
    // So is the input switches' calibration source select, which a generation list can write.
    addIfPresent(session, iqInSwitches_, status);
  } else {
    fail(kStatusNotTaken, status, __LINE__);
  }
  addListSnoopingListeners(session, status);
}

// Tells whether a list is playing that could write to the given meter's registers. The mapping has
// to agree with addListStateListeners: 267 belongs to the acquisition list, 266 and 268 to the
// generation list. Without an engine there is no list and the answer is false.
bool PrimitiveManager::listMayPlay(uint32_t meterId) const {
  if (ifwResources_ == nullptr) return false;
  const uint8_t subsystem = meterId == kIdDmm267 ? ifwResources_->getAcquisitionSubsystem()
                                                 : ifwResources_->getGenerationSubsystem();
  return ifwResources_->listPlays(subsystem);
}

// Tells the list listeners of both subsystems to treat their list as aborted, whichever list they
// were part of.
void PrimitiveManager::forgetListWrites() {
  listmodek::iListStateListener* const listeners[] = {
      adcPrimitive_,    dacPrimitive(),    iqInCommonMode_,   iqInSwitches_,     iqInSignaling_, crossSwitch_,
      iqOutSwitch_,     iqOutCommonMode_,  dacGain_,          singleEndedDmm_,   differentialDmm0_,
      differentialDmm1_, calSynth_};
  for (listmodek::iListStateListener* listener : listeners) {
    if (listener == nullptr) continue;
    // A status per listener, dropped afterwards, so an error in one does not keep the others from
    // being told.
    tStatus own;
    listener->onListAbort(own);
  }
}

// ---- IQ configuration requests ------------------------------------------------------------------

cbak::iPrimitive* PrimitiveManager::ownerOf(const ComponentUID& uid, uint32_t& id, uint32_t& instance,
                                            tStatus& status) {
  // The record kind comes back from the lookup but is not handed on: callers decide by id and
  // instance.
  uint32_t kind = 0;
  cbak::iPrimitive* owner = findPrimitiveByComponentUID(uid, id, kind, instance, status);
  if (status.isFatal()) return nullptr;
  // Makes null and a fatal status go together, so callers need only test the pointer and return.
  if (owner == nullptr) fail(kStatusObjectMissing, status, __LINE__);
  return owner;
}

namespace {

// Calls through a primitive the manager should hold; -1074098093 when it does not.
template <typename T, typename Call>
void through(T* primitive, tStatus& status, uint64_t line, Call call) {
  // The call runs at once and within this function, so the lambdas may capture the caller's locals
  // by reference.
  if (primitive == nullptr) {
    fail(kStatusObjectMissing, status, line);
    return;
  }
  call(*primitive);
}

// A null array is accepted when the count is 0: the request then does nothing and reports no
// error. With a count above 0 it is refused.
bool nullArray(const void* array, uint32_t count, tStatus& status, uint64_t line) {
  if (array != nullptr || count == 0) return false;
  fail(apal::kStatusNullBuffer, status, line);
  return true;
}

} // namespace

// Sends one message to several components in two passes, checks first and writes second. The type
// applies to each id alike.
void PrimitiveManager::IQConfigV1_sendMessage(uint32_t kind, uint32_t instance, const unsigned int* ids,
                                              const unsigned int* count, const ConfigV1_MessageType* type,
                                              tStatus& status) {
  if (status.isFatal()) return;
  // The count comes by pointer and must be there; ids and type may be null only when it is 0.
  if (count == nullptr || (*count != 0 && (ids == nullptr || type == nullptr))) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  // A message naming several components is refused whole: every id resolves and every component
  // passes its pre-write checks before the first one writes, so a refusal leaves nothing behind (in
  // a compile, nothing in the list). The input switches and the signaling share the amplifier-routing
  // register: each is checked against it as the components before it in the message leave it.
  wqtiqk::RegisterView amplifier{};
  // A running picture of the shared register, advanced during the checks without writing. Without
  // input switches there is none to take, and the signaling then gets the ordinary check in the
  // last branch.
  if (iqInSwitches_ != nullptr) amplifier = iqInSwitches_->amplifierView();
  for (unsigned int index = 0; index < *count && status.isNotFatal(); ++index) {
    const unsigned int id = ids[index];
    cbak::iPrimitive* primitive = messageTarget(kind, instance, id, status);
    // messageTarget has already set the error. The loop is left by break and not by return, so
    // that the clean-up at the end still runs.
    if (primitive == nullptr) break;
    if (instance == 0 && primitive == iqInSwitches_) {
      // Only an accepted component moves the view on. For ids {256, 264} on instance 0, the
      // switches are checked against the register as it stands, and the signaling against what the
      // switches' write would leave.
      if (!iqInSwitches_->refusesMessageOver(id, *type, amplifier, status)) {
        amplifier = iqInSwitches_->amplifierAfter(*type, amplifier);
      }
    } else if (instance == 0 && primitive == iqInSignaling_ && iqInSwitches_ != nullptr) {
      if (!iqInSignaling_->refusesMessageOver(id, *type, amplifier, status)) {
        amplifier = iqInSignaling_->amplifierAfter(*type, amplifier);
      }
    } else {
      primitive->ConfigV1_refusesMessage(id, *type, status);
    }
  }
  // Reached with a good status only if the whole first pass went through. The targets are resolved
  // again by the same lookup.
  for (unsigned int index = 0; index < *count && status.isNotFatal(); ++index) {
    const unsigned int id = ids[index];
    cbak::iPrimitive* primitive = messageTarget(kind, instance, id, status);
    if (primitive == nullptr) break;
    // The output switch takes its messages as a list of ids, so it gets a list of one.
    // messageTarget has made sure that iqOutSwitch_ is not null.
    if (instance == 1 && id == kIdSwitches) {
      iqOutSwitch_->sendMessages(1, &id, 1, *type, status);
    } else {
      primitive->ConfigV1_sendMessage(id, *type, status);
    }
  }
  // What the checks set aside for a filing that did not come (a component the message did not
  // reach, or one that failed) goes again.
  for (uint32_t service = 0; service < 2; ++service) {
    // Done for both handlers whatever the instance, and after a success as well as after a
    // refusal; only the checks at the top return without it.
    if (cbak::SettlingTimerHandler* handler = settlingService(service)) handler->dropAllSetAside();
  }
}

// Resolves an id and lets through only the pairs that take messages: on instance 0 the ids 256,
// 259, 261, 264, 265, 266 and 267, on instance 1 the ids 256, 261 and 268. Another pair is
// reported as not found even if it is registered. Null comes with a fatal status.
cbak::iPrimitive* PrimitiveManager::messageTarget(uint32_t kind, uint32_t instance, unsigned int id,
                                                  tStatus& status) {
  cbak::iPrimitive* primitive = getPrimitive(kind, instance, id, status);
  if (status.isFatal()) return nullptr;
  if (primitive == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return nullptr;
  }
  if (instance == 0 && (id == kIdSwitches || id == kIdCalSynth || id == kIdCommonMode || id == kIdSignaling ||
                        id == kIdCrossSwitch || id == kIdSingleEnded || id == kIdDmm267)) {
    return primitive;
  }
  if (instance == 1 && id == kIdSwitches) {
    if (iqOutSwitch_ == nullptr) fail(kStatusObjectMissing, status, __LINE__);
    // Returns the typed member and not the looked-up pointer, because sendMessage goes on to use
    // iqOutSwitch_ for this pair.
    return iqOutSwitch_;
  }
  if (instance == 1 && (id == kIdCommonMode || id == kIdDmm268)) return primitive;
  fail(apal::kStatusResourceNotFound, status, __LINE__);
  return nullptr;
}

// Applies the settings one at a time and stops at the first failure. Entries before the failing
// one stay applied, unlike in IQConfigV1_sendMessage, which checks everything first.
void PrimitiveManager::setSwitches(const ConfigV1ki::SwitchSetting* settings, uint32_t count, tStatus& status) {
  if (status.isFatal() || nullArray(settings, count, status, __LINE__)) return;
  for (uint32_t index = 0; index < count && status.isNotFatal(); ++index) {
    const ConfigV1ki::SwitchSetting& setting = settings[index];
    uint32_t id = 0;
    uint32_t instance = 0;
    cbak::iPrimitive* owner = ownerOf(setting.uid, id, instance, status);
    if (owner == nullptr) return;
    // On the input side these four ids accept switch settings: the two switch primitives, and the
    // single-ended meter and meter 267. Meter 268 sits on instance 1 and has its own branch.
    if (instance == 0 &&
        (id == kIdSwitches || id == kIdCrossSwitch || id == kIdSingleEnded || id == kIdDmm267)) {
      owner->ConfigV1_setSwitches(id, &setting, 1, status);
    } else if (instance == 1 && id == kIdSwitches) {
      through(iqOutSwitch_, status, __LINE__,
              [&](wqtiqk::IqOutSwitchPrimitive& p) { p.setOutputSwitches(&setting, 1, status); });
    } else if (instance == 1 && id == kIdDmm268) {
      owner->ConfigV1_setSwitches(id, &setting, 1, status);
    } else {
      fail(kStatusNotTaken, status, __LINE__);
    }
  }
}

void PrimitiveManager::setCommonMode(const wqtiqk::CommonModeSetting* settings, uint32_t count, tStatus& status) {
  if (status.isFatal() || nullArray(settings, count, status, __LINE__)) return;
  for (uint32_t index = 0; index < count && status.isNotFatal(); ++index) {
    uint32_t id = 0;
    uint32_t instance = 0;
    if (ownerOf(settings[index].uid, id, instance, status) == nullptr) return;
    // The cast gives the conditional a common type, as the two members point to different derived
    // classes. The target is chosen before the id is checked, but it is not used until the check
    // below has passed.
    wqtiqk::IqCommonModePrimitive* target = instance == 0 ? static_cast<wqtiqk::IqCommonModePrimitive*>(iqInCommonMode_)
                                            : instance == 1 ? iqOutCommonMode_
                                                            : nullptr;
    // Refused before anything is written for this entry; earlier entries have already been
    // applied.
    if (id != kIdCommonMode || instance > 1) {
      fail(kStatusNotTaken, status, __LINE__);
      return;
    }
    through(target, status, __LINE__,
            [&](wqtiqk::IqCommonModePrimitive& p) { p.setCommonMode(&settings[index], 1, status); });
  }
}

// Like setCommonMode, but with four values per component, passed on in another order. Values {10,
// 20, 30, 40} reach the primitive as {40, 30, 10, 20}; the caller's array is not changed, since a
// copy is passed.
void PrimitiveManager::setCommonModeIQ(const wqtiqk::CommonModeIQSetting* settings, uint32_t count,
                                       tStatus& status) {
  if (status.isFatal() || nullArray(settings, count, status, __LINE__)) return;
  for (uint32_t index = 0; index < count && status.isNotFatal(); ++index) {
    const wqtiqk::CommonModeIQSetting& setting = settings[index];
    uint32_t id = 0;
    uint32_t instance = 0;
    if (ownerOf(setting.uid, id, instance, status) == nullptr) return;
    // Must come before the target is chosen: the choice below takes a non-zero instance for the
    // output card, which holds only once instances above 1 are ruled out.
    if (id != kIdCommonMode || instance > 1) {
      fail(kStatusNotTaken, status, __LINE__);
      return;
    }
    // The words travel as w1, w2, w3, w4; the primitive takes w4, w3, w1, w2.
    const wqtiqk::CommonModeIQSetting reordered{
        setting.uid, {setting.values[3], setting.values[2], setting.values[0], setting.values[1]}};
    wqtiqk::IqCommonModePrimitive* target =
        instance == 0 ? static_cast<wqtiqk::IqCommonModePrimitive*>(iqInCommonMode_) : iqOutCommonMode_;
    through(target, status, __LINE__,
            [&](wqtiqk::IqCommonModePrimitive& p) { p.setCommonModeIQ(&reordered, 1, status); });
  }
}

void PrimitiveManager::setSignalingMode(const wqtiqk::SignalingModeSetting* setting, tStatus& status) {
  // The count is given as 1, so a null setting is refused in each case.
  if (status.isFatal() || nullArray(setting, 1, status, __LINE__)) return;
  uint32_t id = 0;
  uint32_t instance = 0;
  if (ownerOf(setting->uid, id, instance, status) == nullptr) return;
  // Instance 1 passes this test and then writes nothing: the call returns without an error, as the
  // signaling primitive held here is the input card's.
  if (id != kIdSignaling || instance > 1) {
    fail(kStatusNotTaken, status, __LINE__);
  } else if (instance == 0) {
    through(iqInSignaling_, status, __LINE__,
            [&](wqtiqk::IqInSignalingPrimitive& p) { p.setSignalingMode(setting, 1, status); });
  }
}

namespace {

// The multimeter of an id (266 to 268), or null.
template <typename Single, typename Differential>
wqtiqk::IqDMMPrimitiveBase* multimeterOf(uint32_t id, Single* singleEnded, Differential* dmm267,
                                         Differential* dmm268) {
  switch (id) {
  case kIdSingleEnded:
    return singleEnded;
  case kIdDmm267:
    return dmm267;
  case kIdDmm268:
    return dmm268;
  default:
    return nullptr;
  }
}

// Relies on the three meter ids being consecutive, 266 to 268. An id put between them would count
// as a meter and then fail in multimeterOf.
bool isMultimeter(uint32_t id) { return id >= kIdSingleEnded && id <= kIdDmm268; }

} // namespace

// Resolves a uid to a meter and runs the call on it. False means that the uid led to no meter.
// True means that the id is one of a meter, though status can still be fatal, from the call or
// because that meter was not built. The id is handed back for callers that treat the meter types
// differently.
template <class Call>
bool PrimitiveManager::throughMultimeter(const ComponentUID& uid, uint32_t& id, tStatus& status, uint64_t line,
                                         Call call) {
  uint32_t instance = 0;
  if (ownerOf(uid, id, instance, status) == nullptr) return false;
  if (!isMultimeter(id)) {
    fail(kStatusNotTaken, status, line);
    return false;
  }
  // The argument order matters: differentialDmm0_ serves id 267 and differentialDmm1_ serves id
  // 268.
  through(multimeterOf(id, singleEndedDmm_, differentialDmm0_, differentialDmm1_), status, line, call);
  return true;
}

// Goes entry by entry and stops at the first error, so earlier meters keep their new sample count.
void PrimitiveManager::setNumSamples(const wqtiqk::SampleCountSetting* settings, uint32_t count, tStatus& status) {
  if (status.isFatal() || nullArray(settings, count, status, __LINE__)) return;
  for (uint32_t index = 0; index < count && status.isNotFatal(); ++index) {
    uint32_t id = 0;
    if (!throughMultimeter(settings[index].uid, id, status, __LINE__,
                           [&](wqtiqk::IqDMMPrimitiveBase& p) { p.setNumSamples(&settings[index], 1, status); })) {
      return;
    }
  }
}

// Reads a meter's results into the caller's buffer and, for a differential meter, rearranges the
// first four in place. Single-ended results are passed through as the primitive delivers them.
void PrimitiveManager::getADCSamples(const ComponentUID* uid, qxfxptype::Number* samples, uint32_t count,
                                     uint32_t* returned, tStatus& status) {
  if (status.isFatal() || nullArray(samples, count, status, __LINE__)) return;
  if (uid == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  uint32_t id = 0;
  if (!throughMultimeter(*uid, id, status, __LINE__, [&](wqtiqk::IqDMMPrimitiveBase& p) {
        p.getADCSamples(uid, samples, count, returned, status);
      })) {
    return;
  }
  // A buffer shorter than a full differential set keeps the primitive's order and signs, since the
  // rearrangement touches samples[0] to samples[3].
  if (id == kIdSingleEnded || status.isFatal() || count < wqtiqk::IqDifferentialDMMPrimitive::kValues) return;
  // The differential results come as s0, s1, s2, s3 and go out as s1, s0, -s3, s2.
  const qxfxptype::Number s0 = samples[0];
  // The values are copied out before any is written back; swapping directly in the buffer would
  // overwrite samples[0] before samples[1] received it. Results 1, 2, 3, 4 go out as 2, 1, -4, 3.
  const qxfxptype::Number s1 = samples[1];
  const qxfxptype::Number s2 = samples[2];
  qxfxptype::Number s3 = samples[3];
  s3.setRaw(-s3.raw());
  samples[0] = s1;
  samples[1] = s0;
  samples[2] = s3;
  samples[3] = s2;
}

void PrimitiveManager::IQConfigV1_getADCNumMeasurements(const ComponentUID* uid, uint32_t* measurements,
                                                        tStatus& status) {
  if (status.isFatal()) return;
  if (uid == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  uint32_t id = 0;
  // The return value is not needed: each false result comes with an error in status.
  throughMultimeter(*uid, id, status, __LINE__,
                    [&](wqtiqk::IqDMMPrimitiveBase& p) { p.getADCNumMeasurements(uid, measurements, status); });
}

// Gives the handler of instance 0 or 1. Null comes with an error here, in contrast to
// getSettlingControl, which stays silent about a missing handler.
cbak::SettlingTimerHandler* PrimitiveManager::handlerOf(uint32_t instance, tStatus& status, uint64_t line) {
  if (instance > 1) {
    fail(kStatusNotTaken, status, line);
    return nullptr;
  }
  if (settlingServices_[instance] == nullptr) fail(kStatusObjectMissing, status, line);
  return settlingServices_[instance];
}

// Tells whether a uid names something that a settling time can belong to, and reports it as not
// found otherwise.
bool PrimitiveManager::settlesSomething(const ComponentUID& uid, tStatus& status, uint64_t line) {
  if (status.isFatal()) return false;
  const wqtiqk::IqDMMPrimitiveBase* const multimeters[] = {singleEndedDmm_, differentialDmm0_, differentialDmm1_};
  for (const wqtiqk::IqDMMPrimitiveBase* dmm : multimeters) {
    // The meters' power components are compared directly with what the meters report, ahead of the
    // table lookup.
    if (dmm != nullptr && dmm->getPowerUid() == uid) return true;
  }
  uint32_t id = 0, kind = 0, instance = 0;
  // The lookup has its own status so that its error does not reach the caller unfiltered. Only the
  // code for an unknown resource counts as a no; another lookup error still means that the uid is
  // taken as known.
  tStatus lookup;
  findPrimitiveByComponentUID(uid, id, kind, instance, lookup);
  if (lookup.getCode() != apal::kStatusResourceNotFound) return true;
  fail(apal::kStatusResourceNotFound, status, line);
  return false;
}

// True for a component whose settling time depends on the size of the step, which the common mode
// primitives decide.
bool PrimitiveManager::settlesByDelta(const ComponentUID& uid, tStatus& status, uint64_t line) {
  if (status.isFatal()) return false;
  const wqtiqk::IqCommonModePrimitive* const commonModes[] = {iqInCommonMode_, iqOutCommonMode_};
  for (const wqtiqk::IqCommonModePrimitive* commonMode : commonModes) {
    if (commonMode != nullptr && commonMode->settlesByDelta(uid)) return true;
  }
  // Two different errors: a known component that does not settle by delta is an invalid parameter,
  // while for an unknown one settlesSomething has already set not found.
  if (settlesSomething(uid, status, line)) fail(apal::kStatusInvalidParameter, status, line);
  return false;
}

// The counterpart of settlesByDelta: refuses the components that settle by delta and lets the
// others through. An unknown uid passes as well, which is why the IQ settling requests ask
// settlesSomething first.
bool PrimitiveManager::takesFixedPair(const ComponentUID& uid, tStatus& status, uint64_t line) {
  if (status.isFatal()) return false;
  const wqtiqk::IqCommonModePrimitive* const commonModes[] = {iqInCommonMode_, iqOutCommonMode_};
  for (const wqtiqk::IqCommonModePrimitive* commonMode : commonModes) {
    if (commonMode != nullptr && commonMode->settlesByDelta(uid)) {
      fail(apal::kStatusInvalidParameter, status, line);
      return false;
    }
  }
  return true;
}

void PrimitiveManager::setSettlingAfterIO(const ConfigV1ki::SettlingSetting* settings, uint32_t count,
                                          tStatus& status) {
  // A null array or a fatal status is left to the base class to judge, so those cases are not
  // decided here.
  if (status.isFatal() || settings == nullptr) {
    CBA2PrimitiveManager::setSettlingAfterIO(settings, count, status);
    return;
  }
  // Entries go to the base class one by one, so a delta component stops the loop after the entries
  // before it have been applied. takesFixedPair also returns false on a fatal status, which ends
  // the loop after an error in the base class.
  for (uint32_t index = 0; index < count && takesFixedPair(settings[index].uid, status, __LINE__); ++index) {
    CBA2PrimitiveManager::setSettlingAfterIO(&settings[index], 1, status);
  }
}

// Takes a copy of the staged, not yet deployed basecard state, for restageBasecard to put back. A
// primitive that is absent leaves its field as the caller had it. The clock and reference outputs
// are read as they stood for the given client.
void PrimitiveManager::saveStagedBasecard(StagedBasecard& into, rfkyoreserve::ReservationClientID client) const {
  if (adcPrimitive_ != nullptr) into.adc = adcPrimitive_->staged();
  if (dacGain_ != nullptr) into.dacGain = dacGain_->getPendingGain();
  if (clockPrimitive() != nullptr) into.source = clockPrimitive()->referencePolicy().deployBefore(client);
  if (cbak::ReferenceClockOutputEnablePrimitive* outputs = referenceOutputs()) {
    into.calSynthExport = outputs->calSynthPolicy().deployBefore(client);
    into.refOutExport = outputs->refOutPolicy().deployBefore(client);
  }
}

// Expects a structure filled by saveStagedBasecard on this manager while it held the same
// primitives; a field that was not filled then would be staged as it is.
void PrimitiveManager::restageBasecard(const StagedBasecard& from) {
  if (adcPrimitive_ != nullptr) adcPrimitive_->restage(from.adc);
  if (dacGain_ != nullptr) dacGain_->restageGain(from.dacGain);
  if (clockPrimitive() != nullptr) clockPrimitive()->referencePolicy().putBackDeploy(from.source);
  if (cbak::ReferenceClockOutputEnablePrimitive* outputs = referenceOutputs()) {
    outputs->calSynthPolicy().putBackDeploy(from.calSynthExport);
    outputs->refOutPolicy().putBackDeploy(from.refOutExport);
  }
}

// Sets times on the handler of the given instance directly, not through the base class. Each entry
// has to name a known component with a fixed settling time.
void PrimitiveManager::IQConfigV1_setSettlingAfterIO(uint32_t instance, const ConfigV1ki::SettlingSetting* settings,
                                                     uint32_t count, tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  cbak::SettlingTimerHandler* handler = handlerOf(instance, status, __LINE__);
  for (uint32_t index = 0; handler != nullptr && index < count && status.isNotFatal(); ++index) {
    const ComponentUID& uid = settings[index].uid;
    // The order decides the error: an unknown uid is reported as not found, a known delta
    // component as an invalid parameter. Both are fatal and end the loop, with earlier entries
    // applied.
    if (settlesSomething(uid, status, __LINE__) && takesFixedPair(uid, status, __LINE__)) {
      handler->setSettlingAfterIO(settings[index], status);
    }
  }
}

// Follows IQConfigV1_setSettlingAfterIO check for check; what differs is the handler's table that
// takes the time.
void PrimitiveManager::IQConfigV1_setSettlingAfterLock(uint32_t instance, const ConfigV1ki::SettlingSetting* settings,
                                                       uint32_t count, tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  cbak::SettlingTimerHandler* handler = handlerOf(instance, status, __LINE__);
  for (uint32_t index = 0; handler != nullptr && index < count && status.isNotFatal(); ++index) {
    const ComponentUID& uid = settings[index].uid;
    if (settlesSomething(uid, status, __LINE__) && takesFixedPair(uid, status, __LINE__)) {
      handler->setSettlingAfterLock(settings[index], status);
    }
  }
}

// Describes one component by a curve: times and deltas are parallel arrays of count entries. This
// is the way in for the components that the two fixed-time requests refuse.
void PrimitiveManager::IQConfigV1_setSettlingAfterIODelta(uint32_t instance, const ComponentUID* uid,
                                                          const uint32_t* times, const uint32_t* deltas,
                                                          uint32_t count, uint8_t timer, uint8_t decreasing,
                                                          uint8_t interpolate, tStatus& status) {
  if (status.isFatal()) return;
  if (times == nullptr || deltas == nullptr || uid == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  cbak::SettlingTimerHandler* handler = handlerOf(instance, status, __LINE__);
  if (handler != nullptr && settlesByDelta(*uid, status, __LINE__)) {
    handler->setSettlingAfterIODelta(*uid, times, deltas, count, timer, decreasing, interpolate, status);
  }
}

// Finds the control of a timer; a non-zero timer means the second one. A missing handler or
// control comes back as null without an error, and the callers decide whether that matters.
wqtifwprim::SettlingControl* PrimitiveManager::getSettlingControl(uint32_t instance, uint8_t timer,
                                                                   tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (instance > 1) {
    fail(kStatusNotTaken, status, __LINE__);
    return nullptr;
  }
  cbak::SettlingTimerHandler* handler = settlingServices_[instance];
  if (handler == nullptr) return nullptr;
  return handler->getSettlingControl(timer != 0 ? 1 : 0);
}

void PrimitiveManager::IQConfigV1_configureSettlingIrq(uint32_t instance, uint8_t timer, uint32_t enable,
                                                       uint32_t value, tStatus& status) {
  wqtifwprim::SettlingControl* control = getSettlingControl(instance, timer, status);
  if (status.isFatal()) return;
  if (enable == 0) {
    // Nothing to switch off without a control.
    if (control != nullptr) control->disableSettlingIrq(status);
    return;
  }
  // Switching on needs a control, whereas switching off without one counts as done.
  if (control == nullptr) {
    fail(kStatusNoSettlingControl, status, __LINE__);
  } else if (value > 0xFF) {
    // The control takes 8 bits: 256 would be cut to 0 by the cast below, so it is refused.
    fail(kStatusValueTooLarge, status, __LINE__);
  } else {
    control->enableSettlingIrq(static_cast<uint8_t>(value), status);
  }
}

// The caller's flag is written only on the path that asks the control; on each refusal it keeps
// its old value.
void PrimitiveManager::IQConfigV1_isSettled(uint32_t instance, uint8_t timer, uint8_t* settled, tStatus& status) {
  wqtifwprim::SettlingControl* control = getSettlingControl(instance, timer, status);
  if (status.isFatal()) return;
  if (control == nullptr) {
    fail(kStatusNoSettlingControl, status, __LINE__);
  } else if (settled == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
  } else {
    *settled = control->isSettled(status) ? 1 : 0;
  }
}

// False is also the result of every error, so the answer counts only when status is good.
bool PrimitiveManager::IQConfigV1_shouldWaitUntilSettledInKernel(uint32_t instance, uint8_t timer, tStatus& status) {
  wqtifwprim::SettlingControl* control = getSettlingControl(instance, timer, status);
  if (status.isFatal()) return false;
  if (control == nullptr) {
    fail(kStatusNoSettlingControl, status, __LINE__);
    return false;
  }
  return control->shouldWaitUntilSettledInKernel(status);
}

void PrimitiveManager::IQConfigV1_waitUntilSettled(uint32_t instance, uint8_t timer, uint32_t timeoutMs,
                                                   int32_t waitOption, tStatus& status) {
  if (status.isFatal()) return;
  // Tested before the multiplication at the end, which is done in 32 bits: 4294967 ms still fits,
  // while 4294968 ms would wrap to 704. kWaitLimitMs must therefore not exceed 4294968.
  if (timeoutMs >= kWaitLimitMs) {
    fail(kStatusValueTooLarge, status, __LINE__);
    return;
  }
  wqtifwprim::SettlingControl* control = getSettlingControl(instance, timer, status);
  if (status.isFatal()) return;
  if (control == nullptr) {
    fail(kStatusNoSettlingControl, status, __LINE__);
    return;
  }
  // The timeout is handed over in microseconds.
  control->waitUntilSettled(timeoutMs * 1000u, waitOption, status);
}

void PrimitiveManager::programScaleDataByTwo(uint32_t instance, bool scale, tStatus& status) {
  if (status.isFatal()) return;
  // Only instance 0 has this control, and only while an engine that provided one is set; both
  // cases give the same error.
  if (instance != 0 || scaleByTwoControl_ == nullptr) {
    fail(apal::kStatusResourceNotFound, status, __LINE__);
    return;
  }
  scaleByTwoControl_->setScaleDataByTwo(scale, status);
}

void PrimitiveManager::IQConfigV1_setSynthConfiguration(const wqtiqk::CalSynthHeader* header,
                                                        const wqtiqk::CalSynthEntry* entries, const uint32_t* count,
                                                        tStatus& status) {
  if (status.isFatal()) return;
  // Reported as not found, the code for something this board does not have, and not as a missing
  // object.
  if (calSynth_ == nullptr) {
    fail(apal::kStatusResourceNotFound, status, __LINE__);
    return;
  }
  calSynth_->setSynthConfiguration(header, entries, count, status);
}

// The IQ counterpart of saveStagedBasecard: copies what each existing primitive has staged and
// leaves the fields of absent ones alone.
void PrimitiveManager::saveStagedIq(StagedIq& into) const {
  if (iqInSwitches_ != nullptr) into.inSwitches = iqInSwitches_->staged();
  if (iqOutSwitch_ != nullptr) into.outSwitch = iqOutSwitch_->staged();
  if (crossSwitch_ != nullptr) into.crossSwitch = crossSwitch_->staged();
  if (iqInSignaling_ != nullptr) into.signaling = iqInSignaling_->staged();
  if (iqInCommonMode_ != nullptr) into.inCommonMode = iqInCommonMode_->staged();
  if (iqOutCommonMode_ != nullptr) into.outCommonMode = iqOutCommonMode_->staged();
  // The position in this array is the position in StagedIq: 0 the single-ended meter, 1 meter 267,
  // 2 meter 268. restageIq has to list them in the same order, or the two differential meters
  // would swap their state.
  const wqtiqk::IqDMMPrimitiveBase* const multimeters[] = {singleEndedDmm_, differentialDmm0_, differentialDmm1_};
  for (size_t index = 0; index < 3; ++index) {
    if (multimeters[index] != nullptr) into.multimeters[index] = multimeters[index]->staged();
  }
  if (calSynth_ != nullptr) into.calSynth = calSynth_->staged();
}

// Puts back what saveStagedIq copied, primitive by primitive; absent ones are skipped just as they
// were when saving.
void PrimitiveManager::restageIq(const StagedIq& from) {
  if (iqInSwitches_ != nullptr) iqInSwitches_->restage(from.inSwitches);
  if (iqOutSwitch_ != nullptr) iqOutSwitch_->restage(from.outSwitch);
  if (crossSwitch_ != nullptr) crossSwitch_->restage(from.crossSwitch);
  if (iqInSignaling_ != nullptr) iqInSignaling_->restage(from.signaling);
  if (iqInCommonMode_ != nullptr) iqInCommonMode_->restage(from.inCommonMode);
  if (iqOutCommonMode_ != nullptr) iqOutCommonMode_->restage(from.outCommonMode);
  wqtiqk::IqDMMPrimitiveBase* const multimeters[] = {singleEndedDmm_, differentialDmm0_, differentialDmm1_};
  for (size_t index = 0; index < 3; ++index) {
    if (multimeters[index] != nullptr) multimeters[index]->restage(from.multimeters[index]);
  }
  if (calSynth_ != nullptr) calSynth_->restage(from.calSynth);
}

// Types 8 and 9 are the input and output card sensors; other types belong to the base class.
void PrimitiveManager::readTemperature(uint32_t type, uint32_t count, int32_t* sum, int32_t* scale, tStatus& status) {
  if (status.isFatal()) return;
  if (type != 8 && type != 9) {
    CBA2PrimitiveManager::readTemperature(type, count, sum, scale, status);
    return;
  }
  // A sensor this board does not have: -52006, so that it never reads as 0 degrees.
  const bool input = type == 8;
  const uint32_t variant = sensorVariant();
  wqtiqk::TMP112SensorPrimitive* tmp112 = input ? iqInTmp112_ : iqOutTmp112_;
  wqtiqk::LM95071TemperatureSensorPrimitive* lm95071 = input ? iqInLm95071_ : iqOutLm95071_;
  // Variant and pointer must both fit. A board of an unknown variant, or one whose sensor was not
  // built, ends in the error below and not in a reading.
  if (variant == 0 && tmp112 != nullptr) {
    tmp112->readTemperature(count, sum, scale, status);
  } else if (variant == 1 && lm95071 != nullptr) {
    lm95071->readTemperature(count, sum, scale, status);
  } else {
    fail(apal::kStatusResourceNotFound, status, __LINE__);
  }
}

} // namespace nQX9713K000
