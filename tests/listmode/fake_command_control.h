// A command control that records its calls and fails where told to.
#pragma once

#include <string>

#include "recording_listeners.h"
#include "register_access/listmode/command_control_interface.h"

namespace lmtest {

// Stands in for an engine's command control so that a test can see which calls reach it and in
// what order. Every override except getListSettings goes through call(), which refuses a fatal
// status and journals nothing then, so the journal holds just the calls that arrived with a usable
// status. The public fields are the test's controls: traits, settings and the check mask feed the
// answers, and the failure codes make initiate or abort fail.
class FakeCommandControl : public listmodek::CommandControlInterface {
public:
  explicit FakeCommandControl(Journal& journal) : journal_(journal) {}

  void getTraits(listmodek::ListModeTraits& out, nQXAPALS100::tStatus& status) override {
    if (call("getTraits", status)) out = traits;
  }
  void setListSettings(uint64_t a, uint64_t b, nQXAPALS100::tStatus& status) override {
    if (call("setListSettings", status)) {
      setting0 = a;
      setting1 = b;
    }
  }
  void getListSettings(uint64_t& a, uint64_t& b) const override {
    a = setting0;
    b = setting1;
  }
  void writeListSettings(nQXAPALS100::tStatus& status) override { call("writeListSettings", status); }
  void initiate(nQXAPALS100::tStatus& status) override {
    // The entry is written before the failure is set, so a failing initiate still shows in the
    // journal. The cc. prefix keeps it apart from the name.initiate entries of listeners sharing
    // the journal.
    if (call("cc.initiate", status) && initiateFailure != 0) failWith(status, initiateFailure);
  }
  void abort(nQXAPALS100::tStatus& status) override {
    if (call("cc.abort", status) && abortFailure != 0) failWith(status, abortFailure);
  }
  uint32_t readStepInProgress(nQXAPALS100::tStatus& status) override { return call("readStep", status) ? 7 : 0; }
  uint32_t readIterationInProgress(nQXAPALS100::tStatus& status) override {
    return call("readIteration", status) ? 3 : 0;
  }
  bool readListIsDone(nQXAPALS100::tStatus& status) override { return call("readDone", status); }
  bool readIsFifoUnderflow(nQXAPALS100::tStatus& status) override { return call("readUnderflow", status); }
  void strobeCommit(nQXAPALS100::tStatus& status) override { call("strobeCommit", status); }
  void readDeviceStatus(uint32_t& mask, uint64_t& d0, uint64_t& d1, nQXAPALS100::tStatus& status) override {
    if (!call("readDeviceStatus", status)) return;
    mask = failedChecks;
    // A mask of 0 gives two zero words; another mask, such as 0x4, gives 0x11 and 0x22, which
    // differ so that swapped words show.
    d0 = failedChecks != 0 ? 0x11 : 0;
    d1 = failedChecks != 0 ? 0x22 : 0;
  }

  listmodek::ListModeTraits traits{};
  uint64_t setting0 = 0;
  uint64_t setting1 = 0;
  uint32_t failedChecks = 0;
  int64_t abortFailure = 0;
  int64_t initiateFailure = 0;

private:
  bool call(const char* name, nQXAPALS100::tStatus& status) {
    if (status.isFatal()) return false;
    journal_.push_back(name);
    return true;
  }
  Journal& journal_;
};

} // namespace lmtest
