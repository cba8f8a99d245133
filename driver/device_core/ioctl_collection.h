// The back end through which request handlers reach the device: it hands out the device's parts and
// forwards the board queries to the device, its capability record and its statuses. It owns
// nothing and takes no lock: its callers hold the device's ioctl mutex (the entry guard) or an
// operation reference, as their operation's level says.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "platform/status/status.h"
#include "register_access/ifw/instruction_target.h"
#include "request_interface/manager_access.h"

namespace armki {
class ARMDispatcher;
}
namespace listmodek {
class Session;
}
namespace qxifw {
class InstructionTarget;
}
namespace qxvyr {
template <class SessionType>
class AtomicVyrInterface;
}
namespace wqtvyr {
class AtomicVyrSession;
}
namespace rfkyoreserve_impl {
class ReservationClient;
}
namespace wqtk {
class FlashPartitionManager;
}
namespace cbak {
class InstructionFrameworkResources;
}
namespace wqtifwprim {
class AcqDataPathControl;
class GenDataPathControl;
class ZelkSyncControl;
} // namespace wqtifwprim

namespace nQX9713K000 {

class tDeviceRfVyr;
class PrimitiveManager;
class VisaDispatcher;

class IoctlCollection {
public:
  using Path = qxhtl::Vector<qxifw::PathElement>;

  explicit IoctlCollection(tDeviceRfVyr* owner) : device(owner) {}

  // ---- The device's parts (no status, no failure; pointers are what the device holds now) --------
  tDeviceRfVyr* getDevice() const { return device; }
  wqtk::FlashPartitionManager* getFlashPartitionManager() const;
  // The basecard configuration, IQ configuration and IQ manipulation requests go to it.
  PrimitiveManager* getPrimitiveManager() const;
  armki::ARMDispatcher* getARMDispatcher() const;
  VisaDispatcher* getVisaDispatcher() const;
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession>* getAtomicVyrInterface() const;
  // Null while no instrument FPGA image is loaded.
  cbak::InstructionFrameworkResources* getInstructionFrameworkResources() const;

  // ---- Board identity and revision queries ----------------------------------------------------------
  // The serial number read when the attributes were published; all ones until then.
  uint64_t getSerialNumber(const void* unused) const;
  // The board has no serial-number prefix.
  const char* getSerialNumberPrefix(const void*, const void*) const { return nullptr; }
  uint32_t getModuleRev(uint32_t selector, nQXAPALS100::tStatus& status) const;
  void getFirmwareRev(uint32_t selector, const void* unused, uint32_t& first, uint32_t& second) const;
  uint32_t getModulePartNumber(uint32_t flag, uint32_t index, nQXAPALS100::tStatus& status) const;
  uint32_t getFlashDevices() const { return 0; }
  uint32_t getConnectedDevices() const { return 0; }
  void checkInitializationStatus(uint32_t selector, nQXAPALS100::tStatus& status) const;
  void checkPersonalityVersion(uint32_t version, uint32_t oldestCompatibleVersion, nQXAPALS100::tStatus& status) const;
  void selfTest(nQXAPALS100::tStatus& status) const;
  // The primitive manager's temperature read (sum and divisor of argument samples of one sensor) and
  // its power read; -52010 while the device has no manager.
  template <class Self = IoctlCollection>
  void getTemperature(uint32_t type, uint32_t argument, uint32_t& first, uint32_t& second,
                      nQXAPALS100::tStatus& status) const {
    if (status.isFatal()) return;
    if constexpr (tManagerCollection<Self>) {
      if (auto* manager = self<Self>().getPrimitiveManager()) {
        manager->readTemperature(type, argument, reinterpret_cast<int32_t*>(&first),
                                 reinterpret_cast<int32_t*>(&second), status);
        return;
      }
    }
    nManagerAccess::refuseMissing(status, __LINE__);
  }
  template <class Self = IoctlCollection>
  void getModulePowerConsumption(uint32_t& power, nQXAPALS100::tStatus& status) const {
    if (status.isFatal()) return;
    if constexpr (tManagerCollection<Self>) {
      if (auto* manager = self<Self>().getPrimitiveManager()) {
        manager->readPowerConsumption(reinterpret_cast<int32_t*>(&power), status);
        return;
      }
    }
    nManagerAccess::refuseMissing(status, __LINE__);
  }

  // ---- Engine forwarding (-52010 while no instrument FPGA image is loaded) -------------------------------
  // The engine's data-path control, after the construction status of its register resources.
  wqtifwprim::AcqDataPathControl* getAcqRegsResources(nQXAPALS100::tStatus& status) const;
  wqtifwprim::GenDataPathControl* getGenRegsResources(nQXAPALS100::tStatus& status) const;
  // The version pair of the element the path reaches from the root of the FPGA's subsystem tree.
  void getSubsystemVersion(const Path& path, int16_t& version, int16_t& oldestCompatibleVersion,
                           nQXAPALS100::tStatus& status) const;
  // A new Zelk synchronisation context for the engine at the path; the caller owns it.
  wqtifwprim::ZelkSyncControl* createZelkSyncContext(const Path& path, nQXAPALS100::tStatus& status) const;

  // ---- Session support --------------------------------------------------------------------------------
  // Before every FPGA-session request: the device error code and the start count checked for the
  // session (nothing for null).
  void applyDeviceErrorToSession(wqtvyr::AtomicVyrSession* session) const;
  void startCommitSnooping(listmodek::Session* session, nQXAPALS100::tStatus& status) const;
  qxifw::InstructionTarget* selectInstructionTarget(uint32_t first, uint32_t second,
                                                    nQXAPALS100::tStatus& status) const;
  rfkyoreserve_impl::ReservationClient* createReservationClient(const char* descriptor,
                                                                nQXAPALS100::tStatus& status) const;
  // Whether the client ID is one the device handed out and still holds.
  bool holdsReservationClient(uint32_t client) const;
  // Not supported on this board: always -52002, null.
  rfkyoreserve_impl::ReservationClient* setDescriptorAndClientID(const char* descriptor, uint32_t clientID,
                                                                 nQXAPALS100::tStatus& status) const;

  tDeviceRfVyr* device;

private:
  // The collection owns nothing: handing out the device's parts does not change it.
  template <class Self>
  Self& self() const {
    return *const_cast<Self*>(static_cast<const Self*>(this));
  }
};

} // namespace nQX9713K000
