// The basecard's DAC38J84: its whole register image at bring-up (cold and warm), the PLL relock the
// clock asks for, the alarms (read, cleared with the transmit interface's handshake), the IQ routing
// and channel configuration of the FPGA's DAC data path, and the exclusive reservation clients
// take of the DAC.
//
// The steps are public, each taking the status last and doing nothing once it holds an error.
// Every write of the register image is forced; IQ requests write only what changed.
//
// No lock: callers are the bring-up sequences, the device's serialised request path and the list
// callbacks on it. The maps are the manager's; the reservation manager outlives the primitive.
#pragma once

#include <stdint.h>

#include "primitive_framework/dac38j84_configuration.h"
#include "primitive_framework/message_type.h"
#include "primitive_framework/primitive.h"
#include "register_access/listmode/list_listeners.h"
#include "regmaps/CoreBasebandRegMap.h"
#include "regmaps/Dac38j84RegMap.h"
#include "regmaps/TxBasebandRegMap.h"
#include "routing_reservation/reservation/exclusive_reservation_policy.h"
#include "routing_reservation/reservation/reservation_interfaces.h"

namespace cbak {

class Dac38j84Primitive : public iPrimitive, public listmodek::iListStateListener {
public:
  static constexpr char kSourceFile[] = "source/shared/cbak/Dac38j84Primitive/Dac38j84Primitive";
  static constexpr char kPollerFile[] = "deps/atut/includes/atut/poller/Poller";
  static constexpr char kPolicyDescriptor[] = "QX-KWEG Exclusive Resource";

  static constexpr int32_t kStatusIdentityMismatch = -52024;
  static constexpr int32_t kStatusPllUnlocked = -1074097950;
  static constexpr int32_t kStatusHeldByOther = -1074097771;
  static constexpr int32_t kStatusPolicy = -1074097800;
  // The message type that re-arms the converter, and the id its status check serves (its key).
  static constexpr uint32_t kMessageRearm = 7;
  static constexpr unsigned int kKey = 5;
  // Check results.
  static constexpr int kNotChecked = 0;
  static constexpr int kAlarm = 1;
  static constexpr int kNoAlarm = 2;

  static constexpr uint32_t kRelockLimitMs = 4000;
  static constexpr uint32_t kAlarmClearLimitMs = 500;

  Dac38j84Primitive(const Dac38j84Configuration& configuration, nCoreBasebandRegMap::tCoreBasebandRegMap& core,
                    nDac38j84RegMap::tDac38j84RegMap& dac, nTxBasebandRegMap::tTxBasebandRegMap& tx,
                    uint8_t expectedIdentityHigh, uint8_t expectedIdentityLow,
                    rfkyoreserve::iReservationPolicyRegistrar& reservations, tStatus& status);
  ~Dac38j84Primitive() override;

  // Type 7 only (others -52002); code 5 clears the alarms when the FPGA clocking is ready.
  void ConfigV1_sendMessage(const unsigned int& message, const ConfigV1_MessageType& type, tStatus& status) override;
  using iPrimitive::ConfigV1_sendMessage;
  // Only the rearm message is taken.
  bool ConfigV1_refusesMessage(unsigned int message, const ConfigV1_MessageType& type, tStatus& status) override;
  // Id 5 only (others -52006): 0 not checked (clocking not ready), 1 alarm, 2 none.
  void ConfigV1_checkStatus(unsigned int id, int& result, tStatus& status) override;
  void relockPll(tStatus& status) override;
  bool relockReadsIntoList() const override;

  virtual void initialize(tStatus& status);
  virtual void reinitialize(tStatus& status);

  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  // The data control is written by the next request, and the next reservation reports the DAC dirty.
  void onListAbort(tStatus& status) override;

  // Bits 8-9 of the data control from (first, second); unknown pairs change nothing.
  void programIQRouting(uint32_t first, uint32_t second, tStatus& status);
  // Bits 0/4 from first, 1/5 from second: 0 both clear, 1 low set, 2 high set; others unchanged.
  void programIQChannelConfiguration(uint32_t first, uint32_t second, tStatus& status);

  // ---- steps ----
  void resetDataControl(tStatus& status);
  void programRegisters(tStatus& status);
  void checkChipIdentity(tStatus& status);
  void applySettings(tStatus& status);
  void programSettings(tStatus& status);
  void configureAlarms(tStatus& status);
  void readAlarms(bool& alarm, tStatus& status);
  void clearAlarms(bool force, tStatus& status);

  rfkyoreserve_impl::ExclusiveReservationPolicy& policy() { return policy_; }
  rfkyoreserve::ReservationPolicyID policyId() const { return policyId_; }
  const Dac38j84Configuration& configuration() const { return configuration_; }

private:
  void bringUp(bool checkIdentity, tStatus& status);
  void markDataControlDirty();

  nCoreBasebandRegMap::tCoreBasebandRegMap& core_;
  nDac38j84RegMap::tDac38j84RegMap& dac_;
  nTxBasebandRegMap::tTxBasebandRegMap& tx_;
  Dac38j84Configuration configuration_;
  uint8_t expectedIdentityHigh_;  // register 127 bits 3-4
  uint8_t expectedIdentityLow_;   // register 127 bits 0-2
  rfkyoreserve::iReservationPolicyRegistrar& reservations_;
  rfkyoreserve_impl::ExclusiveReservationPolicy policy_;
  rfkyoreserve::ReservationPolicyID policyId_;
};

} // namespace cbak
