// Status checks of engine status registers: each has a fixed index 0..31, the bit in which the
// list engine reports its failure. Outside a commit the user reads the register; during a commit
// the user arms a status check on the inserter and the read becomes a status-check instruction.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "register_access/listmode/command_control_interface.h"
#include "register_access/listmode/list_listeners.h"
#include "platform/containers/vector.h"

namespace listmodek {
struct ListTurns;
} // namespace listmodek

namespace StatusRegisterCheck {

using tStatus = nQXAPALS100::tStatus;

class StatusRegisterCheckWithRedirection {
public:
  explicit StatusRegisterCheckWithRedirection(uint32_t index) : index_(index) {}
  virtual ~StatusRegisterCheckWithRedirection() = default;
  StatusRegisterCheckWithRedirection(const StatusRegisterCheckWithRedirection&) = delete;
  StatusRegisterCheckWithRedirection& operator=(const StatusRegisterCheckWithRedirection&) = delete;

  // True while no inserter is bound: the check reads the hardware.
  bool isDirect() const { return *inserter_ == nullptr; }
  uint32_t getIndex() const { return index_; }
  listmodek::iListInstructionInserter* getInserter() const { return *inserter_; }
  listmodek::CommandControlInterface* getCommandControl() const { return *commandControl_; }
  // While the pool is bound to its engine's turns: whether a list plays on the engine, whichever
  // session started it, until its end is seen. Unbound: what the last initiate or abort told the pool.
  bool isListInitiated() const;
  bool getPass() const { return pass_; }
  bool getListFlag() const { return listFlag_; }

  // A pool's checks share its inserter: binding one binds them all.
  void setInserter(listmodek::iListInstructionInserter* inserter, tStatus& status) {
    if (status.isNotFatal()) *inserter_ = inserter;
  }
  void shareInserter(listmodek::iListInstructionInserter** slot) { inserter_ = slot; }
  // A pool's checks share its command control as well: binding one binds them all.
  void setCommandControl(listmodek::CommandControlInterface* commandControl, tStatus& status) {
    if (status.isNotFatal()) *commandControl_ = commandControl;
  }
  void shareCommandControl(listmodek::CommandControlInterface** slot) { commandControl_ = slot; }
  void shareTurns(const listmodek::ListTurns** slot) { turns_ = slot; }
  void setListInitiated(bool initiated, tStatus& status) {
    if (status.isNotFatal()) listInitiated_ = initiated;
  }
  void setPass(bool pass, tStatus& status) {
    if (status.isNotFatal()) pass_ = pass;
  }
  void setListFlag(bool flag, tStatus& status) {
    if (status.isNotFatal()) listFlag_ = flag;
  }

private:
  uint32_t index_;
  listmodek::iListInstructionInserter* ownInserter_ = nullptr;
  listmodek::iListInstructionInserter** inserter_ = &ownInserter_;
  listmodek::CommandControlInterface* ownCommandControl_ = nullptr;
  listmodek::CommandControlInterface** commandControl_ = &ownCommandControl_;
  const listmodek::ListTurns* ownTurns_ = nullptr;
  const listmodek::ListTurns** turns_ = &ownTurns_;
  bool listInitiated_ = false;
  bool pass_ = false;
  bool listFlag_ = false;
};

// The 32 checks of one subsystem, handed out and taken back. As a listener it gives every check
// the inserter of a commit and the list-initiated flag of a list.
class StatusRegisterCheckPool : public listmodek::iListSnoopingListener, public listmodek::iListStateListener {
public:
  static constexpr uint32_t kCheckCount = 32;

  // Creates the checks with indexes 0..31 and puts them on the free list in index order.
  explicit StatusRegisterCheckPool(tStatus& status);
  ~StatusRegisterCheckPool() override;
  StatusRegisterCheckPool(const StatusRegisterCheckPool&) = delete;
  StatusRegisterCheckPool& operator=(const StatusRegisterCheckPool&) = delete;

  // The last check of the free list; null with -52006 when all are handed out.
  StatusRegisterCheckWithRedirection* acquire(tStatus& status);
  void release(StatusRegisterCheckWithRedirection* check, tStatus& status);
  // Gives every check the command control (null unbinds): one store, the checks sharing it.
  void bindCommandControl(listmodek::CommandControlInterface* commandControl, tStatus& status);
  // Gives every check the turns of the engine whose lists it stands under (null unbinds).
  void bindTurns(const listmodek::ListTurns* turns, tStatus& status);

  void onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, tStatus& status) override;
  void onStopCommitSnooping(tStatus& status) override;
  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  void onListAbort(tStatus& status) override;

  size_t getFreeCount() const { return free_.size(); }
  StatusRegisterCheckWithRedirection* getCheck(uint32_t index) const { return index < kCheckCount ? checks_[index] : nullptr; }

private:
  qxhtl::Vector<StatusRegisterCheckWithRedirection*> free_;
  StatusRegisterCheckWithRedirection* checks_[kCheckCount];
  // The inserter of the commit every check of the pool reads (each request of a compile binds it and
  // lets it go again).
  listmodek::iListInstructionInserter* inserter_ = nullptr;
  // The command control of the session whose compile or list the checks serve (each compile's open
  // binds it).
  listmodek::CommandControlInterface* commandControl_ = nullptr;
  // The turns of the engine's sessions, bound as each session of the engine is created (and again
  // with the command control): a list plays on the engine while they name one whose end is unseen,
  // whichever session started, replaced, aborted or closed it.
  const listmodek::ListTurns* turns_ = nullptr;
};

// The pool of each subsystem number.
class StatusRegisterCheckPoolStore {
public:
  static constexpr uint32_t kSubsystemCount = 256;

  StatusRegisterCheckPoolStore() : pools_() {}
  virtual ~StatusRegisterCheckPoolStore() = default;
  StatusRegisterCheckPoolStore(const StatusRegisterCheckPoolStore&) = delete;
  StatusRegisterCheckPoolStore& operator=(const StatusRegisterCheckPoolStore&) = delete;

  // Null with -52006 for a subsystem without a pool.
  StatusRegisterCheckPool* getPool(uint8_t subsystem, tStatus& status);
  void setPool(uint8_t subsystem, StatusRegisterCheckPool* pool, tStatus& status) {
    if (status.isNotFatal()) pools_[subsystem] = pool;
  }

private:
  StatusRegisterCheckPool* pools_[kSubsystemCount];
};

// Reserves one check of its subsystem's pool on first use and gives it back when destroyed.
class AutoReservationStatusRegisterCheck {
public:
  AutoReservationStatusRegisterCheck(uint8_t subsystem, StatusRegisterCheckPoolStore& store)
      : subsystem_(subsystem), store_(store), check_(nullptr) {}
  virtual ~AutoReservationStatusRegisterCheck();
  AutoReservationStatusRegisterCheck(const AutoReservationStatusRegisterCheck&) = delete;
  AutoReservationStatusRegisterCheck& operator=(const AutoReservationStatusRegisterCheck&) = delete;

  // The reserved check, reserving it first when there is none yet.
  StatusRegisterCheckWithRedirection* getCheck(tStatus& status);
  bool isReserved() const { return check_ != nullptr; }
  uint8_t getSubsystem() const { return subsystem_; }

private:
  uint8_t subsystem_;
  StatusRegisterCheckPoolStore& store_;
  StatusRegisterCheckWithRedirection* check_;
};

} // namespace StatusRegisterCheck
