// A stand-in device whose sessions are the device's own sessions and whose collection hands out the
// engine resources built over a simulated FPGA (through the snooping manager, as the device builds
// them), and attaches the list-mode read resources', the snooping manager's and the engine
// resources' listeners when a compile opens. Requests go through the instrument interface.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "board/fpga/dsp_blocks.h"
#include "device_core/device_session.h"
#include "engine_control/instruction_framework_resources.h"
#include "engine_resources/engine_rig.h"
#include "kalsim/kalsim.h"
#include "platform/device/device.h"
#include "register_access/listmode/shadow_view.h"
#include "register_access/listmode/snooping/snooping_manager.h"
#include "request_interface/interfaces.h"
#include "regmaps/IqOut0CpldRegMap.h"
#include "support/recording_accessor.h"

namespace sftest {

using nQX9713K000::tDeviceRfVyrSession;
using nQX9713K000::nQXAPAL000::tDevice;
using nQX9713K000::nQXAPAL000::tDeviceCore;
using nQX9713K000::nQXAPAL000::tDeviceInterface;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQX9713K000::nQXAPAL000::tSession;
using tStatus = nQXAPALS100::tStatus;

// The simulated FPGA, the list-mode side and the engine resources over the snooping target. A card
// map behind each engine's baseband element gives the snooping manager both engines' subsystems,
// as the daughter cards' maps do on the device.
struct EngineSide {
  explicit EngineSide(board::fpga::Element tree = board::fpga::defaultTree())
      : engine(std::move(tree)), models(engine.engine), snooping(engine.target),
        generationCard(&cardBus, 0x20000, 0, 0xFFFFFFFF), acquisitionCard(&cardBus, 0x20000, 0, 0xFFFFFFFF) {
    tStatus status;
    registrations[0] = snooping.addSnoopableRegMap(generationCard, *engine.element({{2400, 0}, {1699, 0}, {1702, 0}}),
                                                   0x20000, status);
    registrations[1] = snooping.addSnoopableRegMap(
        acquisitionCard, *engine.element({{2401, 0}, {1699, 0}, {1701, 0}}), 0x20000, status);
    EXPECT_EQ(status.getCode(), 0);
    setupCode = status.getCode();
    holder = lmtest::makeDriver<cbak::InstructionFrameworkResources>(
        &snooping.getInstructionTarget(), engine.root, &engine.readResources->getPollerStore(),
        engine.readResources->getStatusRegisterCheckPoolStore(), &engine.activities, false);
    engine.target.clear();
  }
  uint64_t at(uint8_t subsystem, uint64_t address) { return engine.engine.peek(subsystem, address); }

  ertest::EngineRig engine;
  board::fpga::DspBlocks models;
  SnoopingManager::SnoopingManager snooping;
  qxtest::RecordingAccessor cardBus;
  nIqOut0CpldRegMap::tIqOut0CpldRegMap generationCard;
  nIqOut0CpldRegMap::tIqOut0CpldRegMap acquisitionCard;
  SnoopingManager::SnoopingListenerAndSubsystem registrations[2];
  lmtest::DriverPtr<cbak::InstructionFrameworkResources> holder;
  int64_t setupCode = 0;  // the registrations' status, for callers outside a test
};

class EngineDevice : public tDevice {
public:
  using tRequestSession = tDeviceRfVyrSession;
  struct IoctlCollection {
    explicit IoctlCollection(EngineDevice* owner) : device(owner) {}
    cbak::InstructionFrameworkResources* getInstructionFrameworkResources() const { return device->resources; }
    void startCommitSnooping(listmodek::Session* session, tStatus& status) const {
      if (status.isFatal()) return;
      if (device->side == nullptr || device->resources == nullptr) {
        status.setCode(-1074097800, "qxtest", "support/engine_device.h", __LINE__);
        return;
      }
      device->side->engine.readResources->addListenersToSession(*session, status);
      device->side->snooping.addListenersToSession(*session, status);
      if (device->refuseStateListeners && status.isNotFatal()) {
        status.setCode(-1074097800, "qxtest", "support/engine_device.h", __LINE__);
        return;
      }
      device->resources->attachListStateListeners(*session, status);
    }
    EngineDevice* device;
  };
  using Instrument = nQX9713K000::tInterfaceTemplate_qx9713k<EngineDevice, tSession>;

  explicit EngineDevice(tStatus& status)
      : tDevice(status), ioctlMutex(status), routing(status), shadowView(&generation, &ioctlMutex), instrument(this),
        interfaces{&instrument, nullptr} {}

  tDeviceInterface** getDeviceInterfaces() override { return interfaces; }
  tSession* createSession(const tEventDescriptor&, tDeviceInterface* interface, tStatus& status) override {
    return new tDeviceRfVyrSession(interface, routing, &generation, status);
  }
  void destroySession(const tEventDescriptor&, tSession* session) override {
    ioctlMutex.acquire();
    shadowView.leave(static_cast<tDeviceRfVyrSession*>(session)->getListModeSession());
    delete static_cast<tDeviceRfVyrSession*>(session);
    ioctlMutex.release();
  }
  void start(const tEventDescriptor&, tStatus&) override {
    setIOGate(kIOGateOpen);
    releaseGateEvent();
  }
  void readLinkInformation(const tEventDescriptor&, tStatus&) override {}
  void busHook() override {}

  tMutex& getIoctlMutex() { return ioctlMutex; }
  listmodek::ShadowView& getListShadowView() { return shadowView; }
  void checkDriverStatus(nQX9713K000::DriverStatusLevel level, tStatus& status) {
    if (status.isNotFatal() && level >= failingLevel && failingCode != 0) {
      status.setCode(failingCode, "qxtest", "support/engine_device.h", __LINE__);
    }
  }
  // A reprogramming under the open sessions.
  void advanceGeneration() { __atomic_add_fetch(&generation, 1, __ATOMIC_SEQ_CST); }

  tMutex ioctlMutex;
  qxark::RoutingResourcesManager routing;
  uint32_t generation = 1;
  listmodek::ShadowView shadowView;
  nQX9713K000::DriverStatusLevel failingLevel = nQX9713K000::kDriverStatusInstrumentFpga;
  int64_t failingCode = 0;
  EngineSide* side = nullptr;
  // The state listeners' add fails, after the snooping listeners were added.
  bool refuseStateListeners = false;
  cbak::InstructionFrameworkResources* resources = nullptr;
  Instrument instrument;
  tDeviceInterface* interfaces[2];
};

// A path of the simulated FPGA's tree as the caller passes it (4 bytes an element).
struct CallerPath {
  CallerPath(std::initializer_list<std::pair<uint16_t, uint8_t>> elements) {
    for (const auto& [uid, instance] : elements) words.push_back(uint32_t{uid} | (uint32_t{instance} << 16));
  }
  uint64_t address() const { return reinterpret_cast<uint64_t>(words.data()); }
  uint32_t count() const { return static_cast<uint32_t>(words.size()); }
  std::vector<uint32_t> words;
};

} // namespace sftest

extern template class nQX9713K000::tInterfaceTemplate_qx9713k<sftest::EngineDevice, sftest::tSession>;
