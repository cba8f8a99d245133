// The list engine's command control: capabilities into the traits record, list settings, the
// commit strobe, the initiate and abort sequences and the engine's progress and status.
#pragma once

#include <stdint.h>

#include "register_access/listmode/command_control_interface.h"
#include "regmaps/WQTListModeRegisters.h"

namespace listmodek {

class CommandControl : public CommandControlInterface {
public:
  // The tick factor reported when the engine reports 0.
  static constexpr uint8_t kDefaultTickFactor = 40;
  static constexpr uint64_t kTraitsLeadingWord = 0xFFFFFFFF;

  // Reads the engine's capability register into the traits record. The map is not owned.
  CommandControl(qxwqtlistmoderegmap::tWQTListModeRegisters* map, tStatus& status);
  ~CommandControl() override = default;
  CommandControl(const CommandControl&) = delete;
  CommandControl& operator=(const CommandControl&) = delete;

  void getTraits(ListModeTraits& traits, tStatus& status) override;
  // Both values must fit in 32 bits; otherwise neither is stored.
  void setListSettings(uint64_t setting0, uint64_t setting1, tStatus& status) override;
  void getListSettings(uint64_t& setting0, uint64_t& setting1) const override {
    setting0 = setting0_;
    setting1 = setting1_;
  }
  void writeListSettings(tStatus& status) override;
  void initiate(tStatus& status) override;
  // Strobes the abort, waits up to 10 ms for the list to report done, then clears run enable.
  void abort(tStatus& status) override;
  uint32_t readStepInProgress(tStatus& status) override;
  uint32_t readIterationInProgress(tStatus& status) override;
  bool readListIsDone(tStatus& status) override;
  // From the status register's shadow, as last read; no hardware access.
  bool readIsFifoUnderflow(tStatus& status) override;
  void strobeCommit(tStatus& status) override;
  void readDeviceStatus(uint32_t& failedChecks, uint64_t& detail0, uint64_t& detail1, tStatus& status) override;

  qxwqtlistmoderegmap::tWQTListModeRegisters* getRegisterMap() const { return map_; }

private:
  ListModeTraits traits_;
  qxwqtlistmoderegmap::tWQTListModeRegisters* map_;
  uint64_t setting0_;
  uint64_t setting1_;
};

} // namespace listmodek
