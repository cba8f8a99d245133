// A device that stands in for the board's device object around the instrument interface, with the
// board's own session class and a collection that hands out engine resources built over the
// simulated FPGA (the instruction engine with its engine blocks and list engines; every instruction
// recorded). A test sends requests as user mode does and reads the instructions they caused.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "device_core/device_session.h"
#include "engine_control/instruction_framework_resources.h"
#include "engine_resources/engine_rig.h"
#include "kalsim/kalsim.h"
#include "platform/device/device.h"
#include "platform/sync/mutex.h"
#include "register_access/listmode/snooping/snooping_manager.h"
#include "request_interface/interfaces.h"
#include "support/platform_fixture.h"

namespace engreq {

using nQX9713K000::DriverStatusLevel;
using nQX9713K000::tDeviceRfVyrSession;
using nQX9713K000::nQXAPAL000::tDevice;
using nQX9713K000::nQXAPAL000::tDeviceCore;
using nQX9713K000::nQXAPAL000::tDeviceInterface;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQX9713K000::nQXAPAL000::tSession;
using nQX9713K000::nQXAPAL000::tStatus;
using Holder = cbak::InstructionFrameworkResources;
using ertest::Op;
using ertest::R;
using ertest::W;
namespace req = nQX9713K000::nRequests;

inline constexpr uint8_t kRoot = 0;
inline constexpr uint8_t kGen = ertest::kGen;
inline constexpr uint8_t kAcq = ertest::kAcq;

inline constexpr int64_t kNotProvided = -52002;
inline constexpr int64_t kInvalid = -52005;
inline constexpr int64_t kNotFound = -52006;
inline constexpr int64_t kTimeout = -52007;
inline constexpr int64_t kNotBound = -52010;
inline constexpr int64_t kTooSmall = -52019;
inline constexpr int64_t kAlreadyBound = -52031;
inline constexpr int64_t kStale = -1074097799;
inline constexpr int64_t kBadTraits = -1074097783;
inline constexpr int64_t kNotInTree = -1074101883;

class EngineDevice : public tDevice {
public:
  using tRequestSession = tDeviceRfVyrSession;

  // What the board's collection hands out to the engine families.
  struct IoctlCollection {
    explicit IoctlCollection(EngineDevice* owner) : device(owner) {}
    Holder* getInstructionFrameworkResources() const { return device->holder; }
    wqtifwprim::AcqDataPathControl* getAcqRegsResources(tStatus& status) const {
      return device->holder != nullptr ? device->holder->getAcqDataPathControl(status) : missing(status);
    }
    wqtifwprim::GenDataPathControl* getGenRegsResources(tStatus& status) const {
      return device->holder != nullptr ? device->holder->getGenDataPathControl(status) : missing(status);
    }
    wqtifwprim::ZelkSyncControl* createZelkSyncContext(const Holder::Path& path, tStatus& status) const {
      return device->holder != nullptr ? device->holder->createZelkSyncSession(path, status) : missing(status);
    }
    static std::nullptr_t missing(tStatus& status) {
      status.setCode(kNotBound, "engreq", "engine_device.h", __LINE__);
      return nullptr;
    }
    EngineDevice* device;
  };
  using Instrument = nQX9713K000::tInterfaceTemplate_qx9713k<EngineDevice, tSession>;

  explicit EngineDevice(tStatus& status)
      : tDevice(status), ioctlMutex(status), routing(status), instrument(this), interfaces{&instrument, nullptr} {}

  tDeviceInterface** getDeviceInterfaces() override { return interfaces; }
  tSession* createSession(const tEventDescriptor&, tDeviceInterface* interface, tStatus& status) override {
    return new tDeviceRfVyrSession(interface, routing, &generation, status);
  }
  void destroySession(const tEventDescriptor&, tSession* session) override {
    delete static_cast<tDeviceRfVyrSession*>(session);
  }
  void start(const tEventDescriptor&, tStatus&) override {
    setIOGate(kIOGateOpen);
    releaseGateEvent();
  }
  void readLinkInformation(const tEventDescriptor&, tStatus&) override {}
  void busHook() override {}

  tMutex& getIoctlMutex() { return ioctlMutex; }
  // Level 2 and below need the basecard; levels 3 and 4 the instrument FPGA as well.
  void checkDriverStatus(DriverStatusLevel level, tStatus& status) {
    if (status.isFatal()) return;
    if (level >= 2) status.merge(basecard);
    if (level >= 3) status.merge(instrumentFpga);
  }

  tMutex ioctlMutex;
  qxark::RoutingResourcesManager routing;
  uint32_t generation = 1;
  tStatus basecard;
  tStatus instrumentFpga;
  Holder* holder = nullptr;
  Instrument instrument;
  tDeviceInterface* interfaces[2];
};

// The simulated FPGA with its engine resources, as the device builds them after a load.
struct Engines {
  explicit Engines(board::fpga::Element tree = board::fpga::defaultTree(),
                   const board::fpga::EngineBlocksConfig& config = board::fpga::EngineBlocksConfig{})
      : rig(std::move(tree), config) {}
  // Snooped: over the snooping manager's target, as the device builds them, so that a list commit
  // captures what they send.
  void build(bool snooped = false) {
    if (snooped && !snooping) snooping.emplace(rig.target);
    qxifw::InstructionTarget* executor = &rig.target;
    if (snooping) executor = &snooping->getInstructionTarget();
    holder = lmtest::makeDriver<Holder>(executor, rig.root,
                                        &rig.readResources->getPollerStore(),
                                        rig.readResources->getStatusRegisterCheckPoolStore(), &rig.activities, false);
    rig.ops();
  }
  // The instructions since the last call.
  std::vector<Op> ops() { return rig.ops(); }

  ertest::EngineRig rig;
  std::optional<SnoopingManager::SnoopingManager> snooping;
  lmtest::DriverPtr<Holder> holder;
};

// An engine path in caller memory.
struct CallerPath {
  CallerPath(std::initializer_list<qxifw::PathElement> steps) : elements(steps) {}
  uint64_t address() const { return reinterpret_cast<uint64_t>(elements.data()); }
  uint32_t count() const { return static_cast<uint32_t>(elements.size()); }
  std::vector<qxifw::PathElement> elements;
};

// A loaded driver, the device started with the engines built, and one session on it.
class EngineRequestTest : public qxtest::VirtualTimeTest {
public:
  void SetUp() override;
  void TearDown() override;

  // Rebuilds the engines with this tree or configuration (before any session binds).
  void useEngines(board::fpga::Element tree,
                  const board::fpga::EngineBlocksConfig& config = board::fpga::EngineBlocksConfig{},
                  bool snooped = false);
  // A reprogramming: the generation moves on, then the resources are rebuilt.
  void reprogram();
  tDeviceRfVyrSession* open();

  // One request on the instrument interface; the transport must accept it.
  template <class Operation>
  typename Operation::Response send(uint32_t code, const typename Operation::Request& request,
                                    tDeviceRfVyrSession* from = nullptr) {
    EXPECT_EQ(code, Operation::kCode);
    typename Operation::Response response;
    std::memset(&response, 0xAB, sizeof response);
    tStatus call;
    const uint64_t bytes = device->instrument.decodeIOControl(
        tEventDescriptor(from != nullptr ? from : session), code, reinterpret_cast<uint64_t>(&request), sizeof request,
        reinterpret_cast<uint64_t>(&response), sizeof response, call);
    EXPECT_EQ(call.getCode(), 0);
    EXPECT_EQ(bytes, sizeof response);
    return response;
  }
  // A request that carries only the caller's status.
  template <class Operation>
  typename Operation::Response sendPlain(uint32_t code, int32_t status = 0) {
    typename Operation::Request request{};
    request.status = status;
    return send<Operation>(code, request);
  }
  // Binds a session context by path: trig, timer or zelksync's set-context operation.
  template <class Operation>
  int64_t bind(uint32_t code, const CallerPath& path, tDeviceRfVyrSession* from = nullptr) {
    typename Operation::Request request{};
    request.path = path.address();
    request.pathCount = path.count();
    return send<Operation>(code, request, from).status;
  }

  std::vector<Op> ops() { return engines->ops(); }

  kalsim::ModuleShell shell;
  EngineDevice* device = nullptr;
  std::optional<Engines> engines;
  std::vector<tSession*> sessions;
  tDeviceRfVyrSession* session = nullptr;
};

// Codes of the binding operations.
inline constexpr uint32_t kTrigSetSessionContext = 0x0020590F;
inline constexpr uint32_t kTimerSetContext = 0x00205403;
inline constexpr uint32_t kZelkSetSessionContext = 0x00204C08;

// Engine paths of the default tree.
inline const CallerPath kGenEngine = {{2400, 0}};
inline const CallerPath kAcqEngine = {{2401, 0}};
inline const CallerPath kGenTriggers = {{2400, 0}, {2402, 0}};
inline const CallerPath kAcqTriggers = {{2401, 0}, {2403, 0}};
inline const CallerPath kTimerEvents = {{2405, 0}};

} // namespace engreq

extern template class nQX9713K000::tInterfaceTemplate_qx9713k<engreq::EngineDevice, engreq::tSession>;
