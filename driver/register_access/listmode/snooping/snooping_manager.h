// Commit snooping: while a list-mode session commits, the instructions issued through the
// manager's redirecting target and the accesses of the registered snoopable register maps become
// list instructions. Everything is organised per FPGA subsystem number.
#pragma once

#include <stdint.h>

#include <new>

#include "platform/containers/map.h"
#include "platform/containers/shared_ptr.h"
#include "platform/containers/vector.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/context.h"
#include "register_access/listmode/list_listeners.h"
#include "register_access/listmode/listmode_codes.h"
#include "register_access/listmode/session.h"
#include "register_access/listmode/snooping/instruction_target_snooper.h"
#include "register_access/listmode/snooping/instruction_target_with_redirection.h"
#include "register_access/listmode/snooping/io_accessor_with_contextualize.h"

namespace SnoopingManager {

using tStatus = nQXAPALS100::tStatus;

namespace internal {

inline constexpr char kRegMapSnooperFile[] = "deps/qx9713k/includes/snooping/RegMapSnooper";

// Swaps the accessors of one bus register map (and of all its member maps) for an accessor that
// turns each access into an instruction, for the time of a commit.
template <typename RegMap>
class RegMapSnooper : public listmodek::iListSnoopingListener {
public:
  RegMapSnooper(RegMap& map, qxifw::InstructionTarget& target, const qxifw::ContextInterface& context, uint32_t base)
      : map_(map), target_(target), context_(context), remembered_(nullptr), accessor_(target, context, base) {}
  ~RegMapSnooper() override = default;
  RegMapSnooper(const RegMapSnooper&) = delete;
  // Wherever the template is instantiated, the object goes back to the driver's heap it came from.
  static void operator delete(void* object) noexcept {
    tStatus status;
    ::operator delete(object, status, nQX9713K000::nQXAPAL000::kDefaultMemory);
  }
  RegMapSnooper& operator=(const RegMapSnooper&) = delete;

  // The inserter is not used: the embedded accessor reaches it through the redirecting target.
  void onStartCommitSnooping(listmodek::iListInstructionInserter*, tStatus& status) override {
    if (status.isFatal()) return;
    if (remembered_ != nullptr) {
      status.setCode(listmodek::kStatusListModeNotSupported, nQX9713K000::nQXAPAL000::kComponentName,
                     kRegMapSnooperFile, __LINE__);
      return;
    }
    remembered_ = map_.getAccessor();
    map_.setAccessor(&accessor_);
  }
  void onStopCommitSnooping(tStatus&) override {
    if (remembered_ == nullptr) return;
    map_.setAccessor(remembered_);
    remembered_ = nullptr;
  }

  bool isSnooping() const { return remembered_ != nullptr; }
  nQX9713K000::IoAccessorWithContextualize& getAccessor() { return accessor_; }
  RegMap& getRegMap() const { return map_; }

private:
  RegMap& map_;
  qxifw::InstructionTarget& target_;
  const qxifw::ContextInterface& context_;
  qxvyr::kernel::IIoAccessor* remembered_;
  nQX9713K000::IoAccessorWithContextualize accessor_;
};

// What one subsystem snoops: its instruction-target snooper and listener, and its register-map
// snoopers in registration order.
class SubsystemSnooper {
public:
  explicit SubsystemSnooper(nQX9713K000::InstructionTargetWithRedirection& target)
      : target_(target), snooper_(), listener_(snooper_, target), regMapSnoopers_() {}
  virtual ~SubsystemSnooper() = default;
  SubsystemSnooper(const SubsystemSnooper&) = delete;
  SubsystemSnooper& operator=(const SubsystemSnooper&) = delete;

  // A new register-map snooper appended to this holder; empty on failure.
  template <typename RegMap>
  qxhtl::SharedPtr<listmodek::iListSnoopingListener> addSnoopableRegMap(RegMap& map,
                                                                         const qxifw::ContextInterface& context,
                                                                         uint32_t base, tStatus& status) {
    if (status.isFatal()) return {};
    RegMapSnooper<RegMap>* raw =
        new (status, nQX9713K000::nQXAPAL000::kDefaultMemory) RegMapSnooper<RegMap>(map, target_, context, base);
    qxhtl::SharedPtr<listmodek::iListSnoopingListener> snooper(
        static_cast<listmodek::iListSnoopingListener*>(raw), status);
    if (!snooper) return {};
    regMapSnoopers_.push_back(snooper, status);
    if (status.isFatal()) return {};
    return snooper;
  }

  // The instruction-target listener first, then the register-map snoopers in registration order.
  void addListenersToSession(listmodek::Session& session, tStatus& status) {
    if (status.isFatal()) return;
    session.addSnoopingListener(&listener_, status);
    for (qxhtl::SharedPtr<listmodek::iListSnoopingListener>& snooper : regMapSnoopers_)
      session.addSnoopingListener(snooper.get(), status);
  }

  nQX9713K000::InstructionTargetSnooper& getInstructionTargetSnooper() { return snooper_; }
  nQX9713K000::SnoopingListenerForInstructionTarget& getInstructionTargetListener() { return listener_; }
  uint64_t getRegMapSnooperCount() const { return regMapSnoopers_.size(); }

private:
  nQX9713K000::InstructionTargetWithRedirection& target_;
  nQX9713K000::InstructionTargetSnooper snooper_;
  nQX9713K000::SnoopingListenerForInstructionTarget listener_;
  qxhtl::Vector<qxhtl::SharedPtr<listmodek::iListSnoopingListener> > regMapSnoopers_;
};

} // namespace internal

// The result of a registration. Destroying it releases the holder first, then the snooper; the
// holder and the manager keep references of their own.
struct SnoopingListenerAndSubsystem {
  qxhtl::SharedPtr<listmodek::iListSnoopingListener> snooper;
  qxhtl::SharedPtr<internal::SubsystemSnooper> subsystem; // declared last: released first
};

class SnoopingManager {
public:
  explicit SnoopingManager(qxifw::InstructionTarget& target) : target_(target), holders_() {}
  virtual ~SnoopingManager() = default;
  SnoopingManager(const SnoopingManager&) = delete;
  SnoopingManager& operator=(const SnoopingManager&) = delete;

  // The target every component that issues FPGA instructions must use, so that a commit sees them.
  nQX9713K000::InstructionTargetWithRedirection& getInstructionTarget() { return target_; }

  // Registers a bus map that sits behind the FPGA element context, whose bus address base is
  // offset 0 of the element. Both pointers of the record are empty on failure.
  template <typename RegMap>
  SnoopingListenerAndSubsystem addSnoopableRegMap(RegMap& map, const qxifw::ContextInterface& context, uint32_t base,
                                                  tStatus& status) {
    SnoopingListenerAndSubsystem record;
    if (status.isFatal()) return record;
    const uint8_t subsystem = context.contextualizeRead(0, status).subsystem;
    qxhtl::SharedPtr<internal::SubsystemSnooper> holder = findOrCreateHolder(subsystem, status);
    if (!holder) return record;
    qxhtl::SharedPtr<listmodek::iListSnoopingListener> snooper = holder->addSnoopableRegMap(map, context, base, status);
    if (!snooper) return record;
    record.snooper = snooper;
    record.subsystem = holder;
    return record;
  }

  // Adds the listeners of the session's subsystem to the session; -52010 when no map of that
  // subsystem was registered.
  void addListenersToSession(listmodek::Session& session, tStatus& status);

  // The holder of a subsystem, or null.
  internal::SubsystemSnooper* getSubsystemSnooper(uint8_t subsystem) const;

private:
  qxhtl::SharedPtr<internal::SubsystemSnooper> findOrCreateHolder(uint8_t subsystem, tStatus& status);

  nQX9713K000::InstructionTargetWithRedirection target_;
  qxhtl::Map<uint8_t, qxhtl::SharedPtr<internal::SubsystemSnooper> > holders_;
};

} // namespace SnoopingManager
