// The accessory FPGA's resources: they find the aux-bus control element (2701 under 2409), build its
// instruction accessor, the aux-control map and the bus accessor on them, bring the bus up (reset
// pulse, power-up, voltage-ready wait, link-up, identity check) and build the accessory's register
// map on the bus accessor. The bring-up runs once, in the constructor; a failed step ends it and the
// members built so far stay until the destructor.
//
// Nothing in the driver builds these resources. Callers serialise every use.
#pragma once

#include <stdint.h>

#include "engine_control/aux_bus_peripheral_registers_accessor.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "regmaps/AuxControlRegisters.h"
#include "regmaps/RfVyrAccTarskFpgaRegMap.h"

class TarskResources {
public:
  using tStatus = nQXAPALS100::tStatus;

  static constexpr uint16_t kAccessoryUID = 2409;
  static constexpr uint16_t kAuxControlUID = 2701;
  static constexpr uint16_t kSoftwareVersion = 1;
  static constexpr uint16_t kSoftwareOldestCompatibleVersion = 1;
  static constexpr uint64_t kPowerLevel = 0x5E;
  static constexpr uint32_t kVoltageReadyTimeoutMs = 100;
  static constexpr uint32_t kLinkTimeoutMs = 10;
  static constexpr uint32_t kLinkUpAddress = 16;  // not windowed
  static constexpr uint32_t kIdentityAddress = 0;
  static constexpr uint32_t kFirstIdentity = 0xFEEF11F8;
  static constexpr uint32_t kLastIdentity = 0xFEEF11FA;
  static constexpr char kSourceFile[] = "source/shared/TarskPrimitives/TarskResources";

  TarskResources(qxifw::InstructionTarget& target, const qxifw::ContextInterface& parent, tStatus& status);
  ~TarskResources();
  TarskResources(const TarskResources&) = delete;
  TarskResources& operator=(const TarskResources&) = delete;

  // The accessory's map, or null when the bring-up did not reach it.
  nRfVyrAccTarskFpgaRegMap::tRfVyrAccTarskFpgaRegMap* getAccessoryRegMap() const { return accessoryMap_; }
  qxrfextauxcontrol_regmap::tAuxControlRegisters* getAuxControl() const { return auxControl_; }
  AuxBusPeripheralRegistersAccessor* getBusAccessor() const { return busAccessor_; }

private:
  // The element's version pair against ours.
  static void checkVersion(const qxifw::ContextInterface& element, tStatus& status);
  void bringUp(qxifw::InstructionTarget& target, const qxifw::ContextInterface& element, tStatus& status);

  qxifw::InstructionTargetMXRM* accessor_ = nullptr;
  qxrfextauxcontrol_regmap::tAuxControlRegisters* auxControl_ = nullptr;
  AuxBusPeripheralRegistersAccessor* busAccessor_ = nullptr;
  nRfVyrAccTarskFpgaRegMap::tRfVyrAccTarskFpgaRegMap* accessoryMap_ = nullptr;
};
