// The back end through which request handlers reach the device: it hands out the device's parts and
// forwards the board queries to the device, its capability record and its statuses. It owns
// nothing and takes no lock: its callers hold the device's ioctl mutex (the entry guard) or an
// operation reference, as their operation's level says.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"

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

namespace nQX9713K000 {

class tDeviceRfVyr;
class PrimitiveManager;

class IoctlCollection {
public:
  explicit IoctlCollection(tDeviceRfVyr* owner) : device(owner) {}

  // ---- The device's parts (no status, no failure; pointers are what the device holds now) --------
  tDeviceRfVyr* getDevice() const { return device; }
  wqtk::FlashPartitionManager* getFlashPartitionManager() const;
  // The basecard configuration, IQ configuration and IQ manipulation requests go to it.
  PrimitiveManager* getPrimitiveManager() const;
  armki::ARMDispatcher* getARMDispatcher() const;
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession>* getAtomicVyrInterface() const;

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

  // ---- Session support --------------------------------------------------------------------------------
  // Before every FPGA-session request: the device error code and the start count checked for the
  // session (nothing for null).
  void applyDeviceErrorToSession(wqtvyr::AtomicVyrSession* session) const;
  void startCommitSnooping(listmodek::Session* session, nQXAPALS100::tStatus& status) const;
  qxifw::InstructionTarget* selectInstructionTarget(uint32_t first, uint32_t second,
                                                    nQXAPALS100::tStatus& status) const;
  rfkyoreserve_impl::ReservationClient* createReservationClient(const char* descriptor,
                                                                nQXAPALS100::tStatus& status) const;
  // Not supported on this board: always -52002, null.
  rfkyoreserve_impl::ReservationClient* setDescriptorAndClientID(const char* descriptor, uint32_t clientID,
                                                                 nQXAPALS100::tStatus& status) const;

  tDeviceRfVyr* device;
};

} // namespace nQX9713K000
