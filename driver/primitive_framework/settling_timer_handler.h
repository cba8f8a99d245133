// The settling service of one engine: turns "component X just changed" into the two times its
// settling timers 0 and 1 must count. User mode teaches the times per component, either as a fixed
// pair (after IO, after a PLL lock) or as tables indexed by the size of the change (delta tables,
// one for any change and, optionally, one for decreasing changes). A component's kind is fixed by
// the first setter that names it; nothing removes entries.
//
// The handler owns its maps and tables, not the settling controls (which the manager rebinds after
// every FPGA programming). No lock: callers are the primitives and managers on the serialised
// request and bring-up paths. Settling (the settle... operations) never allocates.
#pragma once

#include <stdint.h>

#include "engine_control/settling_control.h"
#include "platform/containers/vector.h"
#include "primitive_framework/memory_managed_itl_map.h"
#include "primitive_framework/primitive.h"

namespace cbak {

using ConfigV1ki::ComponentUID;
using ConfigV1ki::SettlingSetting;

// The two tables of one direction (any change, or decreasing changes) of one component.
class DeltaSettlingData {
public:
  static constexpr char kSourceFile[] = "source/shared/SettlingTimerHandler/DeltaSettlingData";

  DeltaSettlingData(const uint32_t* times, const uint32_t* deltas, uint32_t count, uint8_t timer, uint8_t decreasing,
                    uint8_t interpolate, tStatus& status);
  ~DeltaSettlingData() = default;
  DeltaSettlingData(const DeltaSettlingData&) = delete;
  DeltaSettlingData& operator=(const DeltaSettlingData&) = delete;

  // Replaces the table of timer 0 or 1 (another timer changes nothing). A direction other than the
  // object's gives -52003; a failed copy (-52000) keeps the table as it was.
  void setTable(const uint32_t* times, const uint32_t* deltas, uint32_t count, uint8_t timer, uint8_t decreasing,
                uint8_t interpolate, tStatus& status);
  // Both tables' times for a change; -52005 when either table is empty.
  void getSettlingTimes(uint32_t delta, uint32_t& time0, uint32_t& time1, tStatus& status) const;
  // One table's time: clamped at both ends; between points the next point's time (steps) or the
  // exact linear interpolation, which lies between the two points' times.
  uint32_t lookupTime(uint32_t delta, uint32_t table) const;

  bool isDecreasing() const { return decreasing_ != 0; }
  // Both timers' tables hold points: getSettlingTimes answers for any change.
  bool isComplete() const { return !tables_[0].times.empty() && !tables_[1].times.empty(); }

private:
  struct Table {
    qxhtl::Vector<uint32_t> times;
    qxhtl::Vector<uint32_t> deltas;
  };

  Table tables_[2];
  uint32_t decreasing_;
  uint32_t interpolate_[2];
};

class SettlingTimerHandler {
public:
  static constexpr char kSourceFile[] = "source/shared/SettlingTimerHandler/SettlingTimerHandler";
  // What one request may teach, and how many components one handler keeps.
  static constexpr uint32_t kMaximumTablePoints = 4096;
  static constexpr size_t kMaximumComponents = 1024;

  struct SettlingDataProperties {
    bool usesDelta;
    bool hasDecreasingTable;
  };

  SettlingTimerHandler(wqtifwprim::SettlingControl* timer0, wqtifwprim::SettlingControl* timer1);
  ~SettlingTimerHandler();
  SettlingTimerHandler(const SettlingTimerHandler&) = delete;
  SettlingTimerHandler& operator=(const SettlingTimerHandler&) = delete;

  // The engine's controls after an FPGA programming (either may be null).
  void setSettlingControls(wqtifwprim::SettlingControl* timer0, wqtifwprim::SettlingControl* timer1) {
    timer0_ = timer0;
    timer1_ = timer1;
  }
  wqtifwprim::SettlingControl* getSettlingControl(uint32_t timer) const { return timer == 0 ? timer0_ : timer1_; }

  void setSettlingAfterIO(const SettlingSetting& setting, tStatus& status);
  void setSettlingAfterLock(const SettlingSetting& setting, tStatus& status);
  // What filing one fixed pair for uid would replace: the pair it holds (held), and whether uid is
  // known at all. putBackFixed undoes that filing; a request that filed several puts them back in
  // the reverse order. Neither allocates.
  struct FixedBefore {
    ComponentUID uid;
    SettlingSetting pair;
    bool held;
    bool known;
  };
  FixedBefore fixedBefore(bool afterLock, const ComponentUID& uid) const;
  void putBackFixed(bool afterLock, const FixedBefore& before);
  // Adds or replaces one table (timer 0 or 1) of a component. Another timer is refused with
  // -1074097800; deltas must ascend strictly and count stay within kMaximumTablePoints, else -52005.
  // A refused table stores nothing.
  void setSettlingAfterIODelta(const ComponentUID& uid, const uint32_t* times, const uint32_t* deltas, uint32_t count,
                               uint8_t timer, uint8_t decreasing, uint8_t interpolate, tStatus& status);

  // Write the times for a change to the two timers; a component never taught writes nothing. With
  // nothing taught of the kind, the call returns before any lookup.
  void settleAfterIO(const ComponentUID& uid, tStatus& status) {
    if (!afterIO_.empty()) settleFound(afterIO_, uid, status);
  }
  void settleAfterLock(const ComponentUID& uid, tStatus& status) {
    if (!afterLock_.empty()) settleFound(afterLock_, uid, status);
  }
  void settleAfterIODelta(const ComponentUID& uid, uint32_t oldValue, uint32_t newValue, tStatus& status) {
    if (!properties_.empty()) settleDelta(uid, oldValue, newValue, status);
  }

  // False when a settle would be refused: with -1074100464 while either timer has no control (after
  // a power-up, before the next load builds the engine objects), with -52002 while a compile of a
  // list that cannot reach this engine's timers takes the instructions in. A request that will
  // settle asks first, so that its refusal comes before any write of its own.
  bool isReachable(tStatus& status) const;
  // The same for a request that may settle uids after IO: a component nobody taught an after-IO pair
  // settles nothing, and is never refused so.
  bool canSettle(const ComponentUID* uids, size_t count, tStatus& status) const;
  template <size_t N>
  bool canSettle(const ComponentUID (&uids)[N], tStatus& status) const {
    return canSettle(uids, N, status);
  }
  // One settle by the size of a change: what settleAfterIODelta is called with.
  struct DeltaChange {
    ComponentUID uid;
    uint32_t oldValue;
    uint32_t newValue;
  };
  // The same for a request that settles these changes, in this order: each answers what its settle
  // would (a fixed pair -52005; the table it looks up missing or without points for a timer -52005,
  // a decreasing table gone -52003), and the first taught one needs the timers. A component nobody
  // taught settles nothing.
  bool canSettleChanges(const DeltaChange* changes, size_t count, tStatus& status) const;
  // False, with -52005, when a fixed pair cannot be filed for uid: it settles by delta tables.
  bool canFileFixed(const ComponentUID& uid, tStatus& status) const;
  // Make sure a later filing of a fixed pair for uid cannot fail: what it needs is set aside. False
  // with the code that filing would answer (-52005 for a component of delta tables, -52000 when
  // memory or room for another component runs out), and nothing set aside. Nothing is filed:
  // a find answers as before, and a settle writes nothing for it.
  bool prepareSettlingAfterIO(const ComponentUID& uid, tStatus& status) { return prepareFixed(afterIO_, uid, status); }
  bool prepareSettlingAfterLock(const ComponentUID& uid, tStatus& status) {
    return prepareFixed(afterLock_, uid, status);
  }

  // What was set aside for uid and no filing took goes again: a request that set it aside and did
  // not file leaves nothing behind (no room taken from the component limit, nothing for later).
  void dropSetAside(const ComponentUID& uid) {
    properties_.releaseSetAside(uid);
    afterIO_.releaseSetAside(uid);
    afterLock_.releaseSetAside(uid);
  }
  // The same for every component: at the end of a message whose checks set aside for several.
  void dropAllSetAside() {
    properties_.releaseAllSetAside();
    afterIO_.releaseAllSetAside();
    afterLock_.releaseAllSetAside();
  }

  // The stored pair, or null.
  const SettlingSetting* findSettlingAfterIO(const ComponentUID& uid) const { return afterIO_.find(uid); }
  const SettlingSetting* findSettlingAfterLock(const ComponentUID& uid) const { return afterLock_.find(uid); }

  size_t getComponentCount() const { return properties_.size(); }
  // Whether anything was taught for uid.
  bool knows(const ComponentUID& uid) const { return properties_.find(uid) != nullptr; }
  size_t getAfterIOCount() const { return afterIO_.size(); }

private:
  void setFixed(MemoryManagedITLMap<ComponentUID, SettlingSetting>& map, const SettlingSetting& setting,
                tStatus& status);
  bool prepareFixed(MemoryManagedITLMap<ComponentUID, SettlingSetting>& map, const ComponentUID& uid,
                    tStatus& status);
  // No room for another component, unless one was set aside for uid.
  bool componentLimitReached(const ComponentUID& uid) const {
    return properties_.size() >= kMaximumComponents && !properties_.isSetAside(uid);
  }
  // The component's properties, added with these flags when absent (within the component limit).
  SettlingDataProperties* addProperties(const ComponentUID& uid, bool usesDelta, bool hasDecreasingTable,
                                        tStatus& status);
  void writeTimes(uint32_t time0, uint32_t time1, tStatus& status);
  void settleFound(const MemoryManagedITLMap<ComponentUID, SettlingSetting>& map, const ComponentUID& uid,
                   tStatus& status);
  void settleDelta(const ComponentUID& uid, uint32_t oldValue, uint32_t newValue, tStatus& status);
  // The table a change of uid is looked up in, with the change's size: null without a code for a
  // component nobody taught, null with the settle's code when the change cannot be answered. The
  // settle and its check both ask here.
  const DeltaSettlingData* tableFor(const ComponentUID& uid, uint32_t oldValue, uint32_t newValue, uint32_t& delta,
                                    tStatus& status) const;

  wqtifwprim::SettlingControl* timer0_;
  wqtifwprim::SettlingControl* timer1_;
  MemoryManagedITLMap<ComponentUID, SettlingSetting> afterIO_;
  MemoryManagedITLMap<ComponentUID, SettlingSetting> afterLock_;
  MemoryManagedITLMap<ComponentUID, SettlingDataProperties> properties_;
  MemoryManagedITLMap<ComponentUID, DeltaSettlingData*> deltaTables_;
  MemoryManagedITLMap<ComponentUID, DeltaSettlingData*> decreasingDeltaTables_;
};

} // namespace cbak
