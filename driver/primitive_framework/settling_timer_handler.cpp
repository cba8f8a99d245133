/*
 * Stores settling times per component and writes them to two timers when a component changes. The
 * setters file a fixed pair or a delta table and record the component's kind in properties_, which
 * later setters and delta settles consult. A delta settle picks a table by the direction of the
 * change, looks its size up once per timer, and ends in writeTimes, as a fixed settle does. The
 * can... checks make the same lookups without writing, so a request can ask before it changes
 * anything. Fixed filings can also be prepared ahead with prepareFixed, or undone with fixedBefore
 * and putBackFixed.
 */
#include "primitive_framework/settling_timer_handler.h"

#include "platform/status/status_codes.h"
#include "primitive_framework/primitive_codes.h"

namespace cbak {

using namespace nQX9713K000::nQXAPAL000;

// ---- DeltaSettlingData ------------------------------------------------------------------------

DeltaSettlingData::DeltaSettlingData(const uint32_t* times, const uint32_t* deltas, uint32_t count, uint8_t timer,
                                     uint8_t decreasing, uint8_t interpolate, tStatus& status)
    : decreasing_(decreasing), interpolate_{interpolate, 0} {
  // The initialiser list has already stored the direction, so setTable's direction check passes
  // here. Only one timer's table is filled; the object stays incomplete until a later setTable
  // fills the other.
  setTable(times, deltas, count, timer, decreasing, interpolate, status);
}

void DeltaSettlingData::setTable(const uint32_t* times, const uint32_t* deltas, uint32_t count, uint8_t timer,
                                 uint8_t decreasing, uint8_t interpolate, tStatus& status) {
  if (status.isFatal()) return;
  if (decreasing != decreasing_) {
    status.setCode(kStatusMalformed, kComponentName, kSourceFile, __LINE__);
    return;
  }
  if (timer > 1) return;
  // Copies first, so that a failed allocation leaves the table as it was.
  Table fresh;
  fresh.deltas.reserve(count, status);
  fresh.times.reserve(count, status);
  if (status.isFatal()) return;
  // With a count of 0 the pointers are not used and may be null. The swap below then empties this
  // timer's table, after which isComplete answers false.
  if (count != 0) {
    fresh.deltas.insert_(fresh.deltas.end(), deltas, deltas + count, status);
    fresh.times.insert_(fresh.times.end(), times, times + count, status);
  }
  if (status.isFatal()) return;
  // Nothing from here on can fail, so times, deltas and the interpolation flag change together.
  // The old arrays move into fresh and are freed on return.
  tables_[timer].deltas.swap(fresh.deltas);
  tables_[timer].times.swap(fresh.times);
  interpolate_[timer] = interpolate;
}

void DeltaSettlingData::getSettlingTimes(uint32_t delta, uint32_t& time0, uint32_t& time1, tStatus& status) const {
  if (status.isFatal()) return;
  if (!isComplete()) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSourceFile, __LINE__);
    return;
  }
  time0 = lookupTime(delta, 0);
  time1 = lookupTime(delta, 1);
}

uint32_t DeltaSettlingData::lookupTime(uint32_t delta, uint32_t table) const {
  const Table& t = tables_[table];
  const size_t n = t.times.size();
  if (n == 0) return 0;
  // A single point answers for every delta. Past this line and the next, n is at least 2 and the
  // delta lies strictly between the first and last points, which the search below relies on.
  if (n == 1 || delta <= t.deltas[0]) return t.times[0];
  if (delta >= t.deltas[n - 1]) return t.times[n - 1];
  // The first point at or above the delta: 1 <= k <= n - 1.
  size_t low = 1, high = n - 1;
  // The loop keeps deltas[low - 1] < delta <= deltas[high]. With deltas {10, 20, 40, 80} and delta
  // 30: low 1, high 3, middle 2 holds 40, so high becomes 2; middle 1 holds 20, so low becomes 2.
  // The result is k = 2, the point at 40.
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (t.deltas[middle] < delta) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  const size_t k = low;
  if (interpolate_[table] == 0) return t.times[k];
  // Exact: the time step's size times the way along the delta step (each below 2^32, so the
  // product fits 64 bits), divided, then moved from t[k-1] towards t[k].
  const uint32_t before = t.times[k - 1], after = t.times[k];
  const uint64_t way = static_cast<uint64_t>(delta - t.deltas[k - 1]);
  // Never zero, because setSettlingAfterIODelta accepts only strictly ascending deltas; equal
  // neighbours would divide by zero below.
  const uint64_t span = static_cast<uint64_t>(t.deltas[k] - t.deltas[k - 1]);
  // Rising and falling times are handled apart because the subtraction is unsigned. Between deltas
  // 20 and 40 with times 100 and 200, delta 30 gives 100 + 100 * 10 / 20 = 150; with times 200 and
  // 100 it gives 200 - 50 = 150. The division truncates, so the result leans towards the time of
  // point k-1.
  if (after >= before) return before + static_cast<uint32_t>(static_cast<uint64_t>(after - before) * way / span);
  return before - static_cast<uint32_t>(static_cast<uint64_t>(before - after) * way / span);
}

// ---- SettlingTimerHandler ---------------------------------------------------------------------

SettlingTimerHandler::SettlingTimerHandler(wqtifwprim::SettlingControl* timer0, wqtifwprim::SettlingControl* timer1)
    : timer0_(timer0), timer1_(timer1) {}

SettlingTimerHandler::~SettlingTimerHandler() {
  // The maps hold plain pointers, so the tables are deleted before the maps are cleared. Each
  // table object sits in just one of the two maps, so none is deleted twice.
  const auto release = [](const ComponentUID&, DeltaSettlingData* data) { deleteObject(data); };
  deltaTables_.forEach(release);
  decreasingDeltaTables_.forEach(release);
  decreasingDeltaTables_.clear();
  deltaTables_.clear();
  properties_.clear();
  afterLock_.clear();
  afterIO_.clear();
}

SettlingTimerHandler::SettlingDataProperties* SettlingTimerHandler::addProperties(const ComponentUID& uid,
                                                                                  bool usesDelta,
                                                                                  bool hasDecreasingTable,
                                                                                  tStatus& status) {
  // The limit counts components, not pairs or tables: the callers come here only for a uid that
  // has no properties yet.
  if (componentLimitReached(uid)) {
    status.setCode(kStatusMemoryFull, kComponentName, kSourceFile, __LINE__);
    return nullptr;
  }
  return properties_.insert(uid, SettlingDataProperties{usesDelta, hasDecreasingTable}, status);
}

void SettlingTimerHandler::setFixed(MemoryManagedITLMap<ComponentUID, SettlingSetting>& map,
                                    const SettlingSetting& setting, tStatus& status) {
  if (status.isFatal()) return;
  const SettlingDataProperties* properties = properties_.find(setting.uid);
  if (properties != nullptr && properties->usesDelta) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSourceFile, __LINE__);
    return;
  }
  SettlingSetting* stored = map.find(setting.uid);
  // A pair already stored is overwritten in place, so teaching a component again needs neither
  // memory nor room under the component limit.
  if (stored != nullptr) {
    stored->time0 = setting.time0;
    stored->time1 = setting.time1;
    return;
  }
  // Both elements or neither: a component enters the properties only with its pair.
  if (properties == nullptr && addProperties(setting.uid, false, false, status) == nullptr) return;
  map.insert(setting.uid, setting, status);
}

bool SettlingTimerHandler::prepareFixed(MemoryManagedITLMap<ComponentUID, SettlingSetting>& map,
                                        const ComponentUID& uid, tStatus& status) {
  if (!canFileFixed(uid, status)) return false;
  // A later filing will overwrite the stored pair in place, so there is nothing to set aside.
  if (map.find(uid) != nullptr) return true;
  // What this call sets aside goes again when the rest cannot be.
  const bool mine = properties_.find(uid) == nullptr && !properties_.isSetAside(uid);
  if (mine) {
    // Set aside within the limit: a component set aside may pass it later, when others filled it.
    if (componentLimitReached(uid)) {
      status.setCode(kStatusMemoryFull, kComponentName, kSourceFile, __LINE__);
      return false;
    }
    if (!properties_.setAside(uid, status)) return false;
  }
  if (map.setAside(uid, status)) return true;
  // Room set aside for this uid by an earlier call stays, because a filing prepared in the other
  // map may still count on it.
  if (mine) properties_.releaseSetAside(uid);
  return false;
}

void SettlingTimerHandler::setSettlingAfterIO(const SettlingSetting& setting, tStatus& status) {
  setFixed(afterIO_, setting, status);
}

void SettlingTimerHandler::setSettlingAfterLock(const SettlingSetting& setting, tStatus& status) {
  setFixed(afterLock_, setting, status);
}

// Must be taken before the filing it describes: the filing itself adds the properties, after which
// a new component would look known.
SettlingTimerHandler::FixedBefore SettlingTimerHandler::fixedBefore(bool afterLock, const ComponentUID& uid) const {
  FixedBefore before{uid, SettlingSetting{}, false, properties_.find(uid) != nullptr};
  if (const SettlingSetting* stored = (afterLock ? afterLock_ : afterIO_).find(uid)) {
    before.pair = *stored;
    before.held = true;
  }
  return before;
}

// Restoring in reverse matters when one request files the same component twice. Over pair A,
// filing B and then C records A and then B; putting back B and then A ends at A, while the other
// order would end at B.
void SettlingTimerHandler::putBackFixed(bool afterLock, const FixedBefore& before) {
  MemoryManagedITLMap<ComponentUID, SettlingSetting>& map = afterLock ? afterLock_ : afterIO_;
  if (before.held) {
    if (SettlingSetting* stored = map.find(before.uid)) *stored = before.pair;
    return;
  }
  map.remove(before.uid);
  // The properties go only if the component was unknown before. One that already had an after-lock
  // pair when its first after-IO pair was filed loses just the after-IO pair and keeps its kind.
  if (!before.known) properties_.remove(before.uid);
}

void SettlingTimerHandler::setSettlingAfterIODelta(const ComponentUID& uid, const uint32_t* times,
                                                   const uint32_t* deltas, uint32_t count, uint8_t timer,
                                                   uint8_t decreasing, uint8_t interpolate, tStatus& status) {
  if (status.isFatal()) return;
  // A timer the engine does not have: before the component is filed as a delta component.
  if (timer > 1) {
    // Reported here because setTable ignores such a timer without setting a code.
    status.setCode(kStatusOutOfRange, kComponentName, kSourceFile, __LINE__);
    return;
  }
  // The count sizes two copies and the lookup's binary search assumes ascending deltas.
  bool valid = count <= kMaximumTablePoints && (count == 0 || (times != nullptr && deltas != nullptr));
  // Equal neighbours are refused as well as falling ones, so {5, 5} fails. Testing valid first
  // also keeps the loop from reading through null pointers.
  for (uint32_t i = 1; valid && i < count; ++i) valid = deltas[i - 1] < deltas[i];
  if (!valid) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSourceFile, __LINE__);
    return;
  }
  SettlingDataProperties* properties = properties_.find(uid);
  // A component that already settles by fixed pairs cannot take tables as well.
  if (properties != nullptr && !properties->usesDelta) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSourceFile, __LINE__);
    return;
  }
  MemoryManagedITLMap<ComponentUID, DeltaSettlingData*>& tables =
      decreasing != 0 ? decreasingDeltaTables_ : deltaTables_;
  DeltaSettlingData** existing = tables.find(uid);
  // One object holds both timers' tables for a direction, so teaching a component fully takes two
  // calls: the first creates the object and the second fills the other timer's table here.
  if (existing != nullptr) {
    (*existing)->setTable(times, deltas, count, timer, decreasing, interpolate, status);
  } else {
    if (properties == nullptr && componentLimitReached(uid)) {
      status.setCode(kStatusMemoryFull, kComponentName, kSourceFile, __LINE__);
      return;
    }
    DeltaSettlingData* data =
        createObject<DeltaSettlingData>(status, times, deltas, count, timer, decreasing, interpolate, status);
    if (data == nullptr) return;
    // The constructor can fail while copying and still leave an object, so the status is checked
    // as well as the insertion. Until the map holds the pointer, this method has to delete it.
    if (status.isFatal() || tables.insert(uid, data, status) == nullptr) {
      deleteObject(data);
      return;
    }
  }
  if (status.isFatal()) return;
  if (properties == nullptr) {
    if (addProperties(uid, true, decreasing != 0, status) == nullptr) {
      // No table stays without its component's properties.
      DeltaSettlingData** added = tables.find(uid);
      if (added != nullptr) deleteObject(*added);
      tables.remove(uid);
    }
  } else if (decreasing != 0) {
    // Set only once the table is in its map, because tableFor relies on this flag and answers
    // kStatusMalformed when the table behind it is absent. The pointer from the earlier find still
    // serves, as only the table maps were changed since.
    properties->hasDecreasingTable = true;
  }
}

bool SettlingTimerHandler::isReachable(tStatus& status) const {
  if (status.isFatal()) return false;
  // In the order a settle writes them, with the code that settle would end with.
  wqtifwprim::SettlingControl* const timers[] = {timer0_, timer1_};
  for (wqtifwprim::SettlingControl* timer : timers) {
    if (timer == nullptr) {
      status.setCode(kStatusIfwMemberMissing, kComponentName, kSourceFile, __LINE__);
      return false;
    }
    if (!timer->isReachable(status)) return false;
  }
  return true;
}

bool SettlingTimerHandler::canSettle(const ComponentUID* uids, size_t count, tStatus& status) const {
  if (status.isFatal()) return false;
  // One component with a pair is enough to ask the timers, since their answer does not depend on
  // the component. An empty list, or one with no taught component, succeeds without looking at
  // them.
  for (size_t i = 0; i < count; ++i) {
    if (afterIO_.find(uids[i]) != nullptr) return isReachable(status);
  }
  return true;
}

bool SettlingTimerHandler::canSettleChanges(const DeltaChange* changes, size_t count, tStatus& status) const {
  if (status.isFatal()) return false;
  bool settles = false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t delta = 0;
    const DeltaSettlingData* data = tableFor(changes[i].uid, changes[i].oldValue, changes[i].newValue, delta, status);
    if (status.isFatal()) return false;
    // The status was checked just above, so null here means a component nobody taught, which
    // settles nothing.
    if (data == nullptr) continue;
    // What getSettlingTimes answers, before any timer is looked at.
    if (!data->isComplete()) {
      status.setCode(kStatusInvalidParameter, kComponentName, DeltaSettlingData::kSourceFile, __LINE__);
      return false;
    }
    // The first taught change writes the timers.
    if (!settles && !isReachable(status)) return false;
    // The timers are asked once, while the tables are checked for each change. For an untaught
    // component followed by two taught ones, the first is skipped, the second checks its table and
    // the timers, and the third checks only its table.
    settles = true;
  }
  return true;
}

bool SettlingTimerHandler::canFileFixed(const ComponentUID& uid, tStatus& status) const {
  if (status.isFatal()) return false;
  const SettlingDataProperties* properties = properties_.find(uid);
  if (properties == nullptr || !properties->usesDelta) return true;
  status.setCode(kStatusInvalidParameter, kComponentName, kSourceFile, __LINE__);
  return false;
}

// Timer 0 is written before timer 1 is looked at, so a refusal at timer 1 leaves timer 0 holding
// the new time. isReachable asks both without writing and serves callers that need to know
// beforehand.
void SettlingTimerHandler::writeTimes(uint32_t time0, uint32_t time1, tStatus& status) {
  if (timer0_ == nullptr) {
    status.setCode(kStatusIfwMemberMissing, kComponentName, kSourceFile, __LINE__);
    return;
  }
  timer0_->setSettlingTime(time0, status);
  if (status.isFatal()) return;
  if (timer1_ == nullptr) {
    status.setCode(kStatusIfwMemberMissing, kComponentName, kSourceFile, __LINE__);
    return;
  }
  timer1_->setSettlingTime(time1, status);
}

void SettlingTimerHandler::settleFound(const MemoryManagedITLMap<ComponentUID, SettlingSetting>& map,
                                       const ComponentUID& uid, tStatus& status) {
  if (status.isFatal()) return;
  const SettlingSetting* setting = map.find(uid);
  // A component without a pair in this map leaves the timers as they are and sets no code.
  if (setting != nullptr) writeTimes(setting->time0, setting->time1, status);
}

const DeltaSettlingData* SettlingTimerHandler::tableFor(const ComponentUID& uid, uint32_t oldValue,
                                                       uint32_t newValue, uint32_t& delta, tStatus& status) const {
  const SettlingDataProperties* properties = properties_.find(uid);
  if (properties == nullptr) return nullptr;
  if (!properties->usesDelta) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSourceFile, __LINE__);
    return nullptr;
  }
  // A decrease goes to the decreasing table where the component has one; anything else, and a
  // component without one, to the general table.
  if (newValue < oldValue && properties->hasDecreasingTable) {
    // The subtraction cannot wrap, as newValue is the smaller here. A change from 100 to 70 looks
    // up 30 in the decreasing table.
    delta = oldValue - newValue;
    DeltaSettlingData* const* data = decreasingDeltaTables_.find(uid);
    if (data != nullptr) return *data;
    status.setCode(kStatusMalformed, kComponentName, kSourceFile, __LINE__);
    return nullptr;
  }
  // The size is taken without its sign, so without a decreasing table a change from 100 to 70
  // looks up 30 here, as 70 to 100 does. An unchanged value gives 0, which lookupTime clamps to
  // the first point's time.
  delta = newValue > oldValue ? newValue - oldValue : oldValue - newValue;
  DeltaSettlingData* const* data = deltaTables_.find(uid);
  if (data != nullptr) return *data;
  // Reached, for example, when a component was taught only a decreasing table and its value rises.
  status.setCode(kStatusInvalidParameter, kComponentName, kSourceFile, __LINE__);
  return nullptr;
}

void SettlingTimerHandler::settleDelta(const ComponentUID& uid, uint32_t oldValue, uint32_t newValue,
                                       tStatus& status) {
  if (status.isFatal()) return;
  uint32_t delta = 0;
  const DeltaSettlingData* data = tableFor(uid, oldValue, newValue, delta, status);
  // Null covers both an untaught component, with no code set, and a refused change, whose code is
  // already in the status.
  if (data == nullptr) return;
  uint32_t time0 = 0, time1 = 0;
  data->getSettlingTimes(delta, time0, time1, status);
  if (status.isFatal()) return;
  writeTimes(time0, time1, status);
}

} // namespace cbak
