// Resources several clients hold together. Each client first deploys the settings it wants (a
// record per client, kept until releaseAll, deviceReset or the policy goes); reserve then decides
// whether those settings can coexist with the other holders' and which settings the owner must
// apply (the coerced settings). The owner marks what it applied as committed. No lock: callers are
// serialised by the device.
//
// SharedReservationSingleSettingsDeployPolicy admits a client only when every other holder asked
// for equal settings, and coerces to the client's; SharedReservationMultipleSettingsDeployPolicy
// admits every client and coerces to the OR of all deployed settings.
#pragma once

#include "platform/containers/basic_string.h"
#include "platform/containers/map.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "routing_reservation/reservation/reference_clock_source_settings.h"
#include "routing_reservation/reservation/reservation_policy.h"

namespace rfkyoreserve_impl {

namespace internal {

inline constexpr char kSharedPolicyFile[] =
    "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/policies/SharedReservationPolicyBase";
inline constexpr char kSingleSettingsPolicyFile[] =
    "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/policies/SharedReservationSingleSettingsDeployPolicy";

} // namespace internal

// One client that has deployed settings on a shared policy.
template <typename T>
struct ReservationClientIDSetNode {
  ReservationClientID id;
  uint32_t reservationCount;
  iDeviceActivityAccess* deferredActivity;
  IdleCallback idleCallback;
  bool releaseDeferred;
  T requestedSettings;
  qxitl_RBNode mapNode;
};

template <typename T>
class SharedReservationPolicy : public rfkyoreserve::iReservationPolicy {
public:
  using Record = ReservationClientIDSetNode<T>;
  using Records = qxitl::Map<ReservationClientID, Record, &Record::id, &Record::mapNode>;

  ~SharedReservationPolicy() override { forgetRecords(); }

  void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness, ReservationClientID& holder,
               tStatus& status) override;
  // The last reserve undone when it was this client's and nothing came after it: its record's count
  // and deferral, and the coerced settings, as they were. Otherwise one reservation fewer.
  void giveBack(ReservationClientID client) override;
  void release(ReservationClientID client) override;
  void releaseAll(ReservationClientID client) override;
  void deviceReset() override { forgetRecords(); }
  void deferReleaseUntilIdle(ReservationClientID client, iDeviceActivityAccess* activity, IdleCallback callback,
                             tStatus& status) override;
  void checkDeferral(ReservationClientID client, iDeviceActivityAccess* activity, IdleCallback callback,
                     bool deferredInList, tStatus& status) override;
  void setIsListModeActive(ReservationClientID, bool, tStatus&) override {}
  const char* getDescriptor() override { return descriptor_.data(); }

  // Records the settings the client asks for (a record is made at its first deploy); changes no
  // count and no coerced settings.
  virtual void deploySettings(ReservationClientID client, const T& settings, tStatus& status);
  // What a deploy of the client's replaces: its record's settings, or that it had none.
  // putBackDeploy undoes that deploy (the record it made goes); neither allocates.
  struct DeployBefore;
  DeployBefore deployBefore(ReservationClientID client) const;
  void putBackDeploy(const DeployBefore& before);
  // What the owner applied is now in the hardware: committed = coerced.
  virtual void markSettingsCommitted(tStatus& status);
  virtual void setCoercedSettings(const T& settings) { coercedSettings_ = settings; }

  const T& getCoercedSettings() const { return coercedSettings_; }
  const T& getCommittedSettings() const { return committedSettings_; }
  // The owner raises it when a commit starts; markSettingsCommitted clears it. A commit that fails
  // leaves it raised.
  void setSettingsUncommitted(bool uncommitted) { settingsUncommitted_ = uncommitted; }
  bool areSettingsUncommitted() const { return settingsUncommitted_; }
  // The client's record, or null.
  const Record* findRecord(ReservationClientID client) const { return records_.find(client); }

protected:
  // The codes: a client without a record (reserve, and a deferral while nobody has one), a
  // deferral while not reserved, deploy by an invalid client, release already deferred, null
  // activity or callback. The descriptor is copied (-52000 when it cannot be).
  SharedReservationPolicy(const char* descriptor, int32_t noRecordCode, int32_t notReservedCode,
                          int32_t invalidClientCode, int32_t alreadyDeferredCode, int32_t nullArgumentCode,
                          tStatus& status)
      : noRecordCode_(noRecordCode), coercedSettings_(), committedSettings_(), descriptor_(descriptor, status),
        notReservedCode_(notReservedCode), invalidClientCode_(invalidClientCode),
        alreadyDeferredCode_(alreadyDeferredCode), nullArgumentCode_(nullArgumentCode), settingsUncommitted_(true) {}

  // Whether the client may hold the resource beside the current holders; when not, sets the code
  // and names the holder it conflicts with.
  virtual bool admit(const Record& client, ReservationClientID& holder, tStatus& status) = 0;
  // The settings the owner must apply once the client holds the resource.
  virtual T coerce(const Record& client) const = 0;

  // The records in ascending client order.
  const Record* firstRecord() const { return records_.first(); }
  const Record* nextRecord(const Record* record) const { return records_.next(const_cast<Record*>(record)); }

private:
  void forgetRecords();
  static void notifyIdle(const Record& record);

  int32_t noRecordCode_;
  Records records_;
  T coercedSettings_;
  T committedSettings_;
  qxhtl::String descriptor_;
  int32_t notReservedCode_;
  int32_t invalidClientCode_;
  int32_t alreadyDeferredCode_;
  int32_t nullArgumentCode_;
  bool settingsUncommitted_;
  // What the last successful reserve changed, for giveBack; any later change drops it.
  struct BeforeReserve {
    bool valid;
    ReservationClientID client;
    uint32_t reservationCount;
    iDeviceActivityAccess* deferredActivity;
    IdleCallback idleCallback;
    bool releaseDeferred;
    T coercedSettings;
    // Reserves of the client since (a list may name the policy more than once).
    uint32_t reserves;
  } beforeReserve_{};

public:
  struct DeployBefore {
    ReservationClientID client;
    bool held;
    T settings;
    BeforeReserve beforeReserve;
  };
};

template <typename T>
class SharedReservationSingleSettingsDeployPolicy : public SharedReservationPolicy<T> {
public:
  using Record = typename SharedReservationPolicy<T>::Record;

  // The shared policy's codes, then the code of a settings conflict.
  SharedReservationSingleSettingsDeployPolicy(const char* descriptor, int32_t noRecordCode, int32_t notReservedCode,
                                              int32_t invalidClientCode, int32_t alreadyDeferredCode,
                                              int32_t nullArgumentCode, int32_t conflictCode, tStatus& status)
      : SharedReservationPolicy<T>(descriptor, noRecordCode, notReservedCode, invalidClientCode, alreadyDeferredCode,
                                   nullArgumentCode, status),
        conflictCode_(conflictCode) {}

protected:
  bool admit(const Record& client, ReservationClientID& holder, tStatus& status) override {
    for (const Record* other = this->firstRecord(); other != nullptr; other = this->nextRecord(other)) {
      if (other == &client || other->reservationCount == 0) continue;
      if (!(other->requestedSettings == client.requestedSettings)) {
        internal::fail(status, conflictCode_, internal::kSingleSettingsPolicyFile, __LINE__);
        holder = other->id;
        return false;
      }
    }
    return true;
  }
  T coerce(const Record& client) const override { return client.requestedSettings; }

private:
  int32_t conflictCode_;
};

template <typename T>
class SharedReservationMultipleSettingsDeployPolicy : public SharedReservationPolicy<T> {
public:
  using Record = typename SharedReservationPolicy<T>::Record;

  SharedReservationMultipleSettingsDeployPolicy(const char* descriptor, int32_t noRecordCode, int32_t notReservedCode,
                                                int32_t invalidClientCode, int32_t alreadyDeferredCode,
                                                int32_t nullArgumentCode, tStatus& status)
      : SharedReservationPolicy<T>(descriptor, noRecordCode, notReservedCode, invalidClientCode, alreadyDeferredCode,
                                   nullArgumentCode, status) {}

protected:
  bool admit(const Record&, ReservationClientID&, tStatus&) override { return true; }
  // Every record's settings count, whether or not that client holds a reservation now.
  T coerce(const Record& client) const override {
    T settings = client.requestedSettings;
    for (const Record* other = this->firstRecord(); other != nullptr; other = this->nextRecord(other)) {
      settings = static_cast<T>(settings | other->requestedSettings);
    }
    return settings;
  }
};

// ---- SharedReservationPolicy -----------------------------------------------------------------------

template <typename T>
void SharedReservationPolicy<T>::reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                                         ReservationClientID& holder, tStatus& status) {
  if (status.isFatal()) return;
  // Deferred releases whose activity is idle now take one reservation each.
  for (Record* record = records_.first(); record != nullptr; record = records_.next(record)) {
    if (record->reservationCount == 0 || !record->releaseDeferred) continue;
    const bool idle = record->deferredActivity->isIdle(record->id, status);
    record->idleCallback(record->id, idle, status);
    if (status.isFatal()) return;
    if (idle) --record->reservationCount;
  }
  Record* const record = records_.find(client);
  if (record == nullptr) {
    internal::fail(status, noRecordCode_, internal::kSharedPolicyFile, __LINE__);
    return;
  }
  if (!admit(*record, holder, status)) return;
  // The same client again with nothing between only counts one more (any other change drops the
  // record of what the first reserve found).
  if (beforeReserve_.valid && beforeReserve_.client == client) {
    ++beforeReserve_.reserves;
  } else {
    beforeReserve_ = BeforeReserve{true,
                                   client,
                                   record->reservationCount,
                                   record->deferredActivity,
                                   record->idleCallback,
                                   record->releaseDeferred,
                                   coercedSettings_,
                                   1};
  }
  ++record->reservationCount;
  record->releaseDeferred = false;
  record->deferredActivity = nullptr;
  record->idleCallback = nullptr;
  dirtiness = !settingsUncommitted_ && committedSettings_ == record->requestedSettings ? 1 : 0;
  coercedSettings_ = coerce(*record);
}

template <typename T>
void SharedReservationPolicy<T>::notifyIdle(const Record& record) {
  if (record.idleCallback == nullptr) return;
  tStatus notifyStatus;
  record.idleCallback(record.id, true, notifyStatus);
}

template <typename T>
void SharedReservationPolicy<T>::giveBack(ReservationClientID client) {
  const BeforeReserve before = beforeReserve_;
  beforeReserve_.valid = false;
  Record* const record = records_.find(client);
  if (before.valid && before.client == client && record != nullptr) {
    if (before.reserves > 1) {
      --record->reservationCount;
      beforeReserve_ = before;
      --beforeReserve_.reserves;
      return;
    }
    record->reservationCount = before.reservationCount;
    record->deferredActivity = before.deferredActivity;
    record->idleCallback = before.idleCallback;
    record->releaseDeferred = before.releaseDeferred;
    coercedSettings_ = before.coercedSettings;
    return;
  }
  release(client);
}

template <typename T>
void SharedReservationPolicy<T>::release(ReservationClientID client) {
  beforeReserve_.valid = false;
  Record* const record = records_.find(client);
  if (record == nullptr || record->reservationCount == 0) return;
  if (--record->reservationCount == 0) notifyIdle(*record);
}

template <typename T>
void SharedReservationPolicy<T>::releaseAll(ReservationClientID client) {
  beforeReserve_.valid = false;
  Record* const record = records_.find(client);
  if (record == nullptr) return;
  notifyIdle(*record);
  records_.remove(record);
  nQX9713K000::nQXAPAL000::deleteObject(record);
}

template <typename T>
void SharedReservationPolicy<T>::forgetRecords() {
  beforeReserve_.valid = false;
  while (Record* record = records_.first()) {
    records_.remove(record);
    nQX9713K000::nQXAPAL000::deleteObject(record);
  }
}

template <typename T>
void SharedReservationPolicy<T>::checkDeferral(ReservationClientID client, iDeviceActivityAccess* activity,
                                               IdleCallback callback, bool deferredInList, tStatus& status) {
  if (status.isFatal()) return;
  const Record* const record = records_.find(client);
  if (activity == nullptr || callback == nullptr) {
    internal::fail(status, nullArgumentCode_, internal::kSharedPolicyFile, __LINE__);
  } else if (records_.empty()) {
    internal::fail(status, noRecordCode_, internal::kSharedPolicyFile, __LINE__);
  } else if (record == nullptr || record->reservationCount == 0) {
    internal::fail(status, notReservedCode_, internal::kSharedPolicyFile, __LINE__);
  } else if (record->releaseDeferred || deferredInList) {
    internal::fail(status, alreadyDeferredCode_, internal::kSharedPolicyFile, __LINE__);
  }
}

template <typename T>
void SharedReservationPolicy<T>::deferReleaseUntilIdle(ReservationClientID client, iDeviceActivityAccess* activity,
                                                       IdleCallback callback, tStatus& status) {
  if (status.isFatal()) return;
  // The check's own status: a table may make a refusal a warning, and the caller's status may hold
  // one already. Only a check that found nothing defers.
  nQXAPALS100::tExtendedStatus check;
  checkDeferral(client, activity, callback, false, check);
  status.merge(check);
  Record* const record = records_.find(client);
  if (!check.isClean() || record == nullptr) return;
  beforeReserve_.valid = false;
  record->deferredActivity = activity;
  record->idleCallback = callback;
  record->releaseDeferred = true;
}

template <typename T>
void SharedReservationPolicy<T>::deploySettings(ReservationClientID client, const T& settings, tStatus& status) {
  if (status.isFatal()) return;
  Record* record = records_.find(client);
  if (record == nullptr) {
    if (!client.isValid()) {
      internal::fail(status, invalidClientCode_, internal::kSharedPolicyFile, __LINE__);
      return;
    }
    record = new (status, nQX9713K000::nQXAPAL000::kDefaultMemory) Record{client, 0, nullptr, nullptr, false, T(), {}};
    if (record == nullptr) return;
    records_.insert(record);
  }
  beforeReserve_.valid = false;
  record->requestedSettings = settings;
}

template <typename T>
typename SharedReservationPolicy<T>::DeployBefore SharedReservationPolicy<T>::deployBefore(
    ReservationClientID client) const {
  const Record* const record = records_.find(client);
  return DeployBefore{client, record != nullptr, record != nullptr ? record->requestedSettings : T(), beforeReserve_};
}

template <typename T>
void SharedReservationPolicy<T>::putBackDeploy(const DeployBefore& before) {
  Record* const record = records_.find(before.client);
  if (record == nullptr) return;
  if (before.held) {
    record->requestedSettings = before.settings;
  } else {
    records_.remove(record);
    nQX9713K000::nQXAPAL000::deleteObject(record);
  }
  beforeReserve_ = before.beforeReserve;
}

template <typename T>
void SharedReservationPolicy<T>::markSettingsCommitted(tStatus& status) {
  if (status.isFatal()) return;
  committedSettings_ = coercedSettings_;
  settingsUncommitted_ = false;
}

extern template class SharedReservationPolicy<BasecardConfigV1ki::ReferenceClockSourceSettings>;
extern template class SharedReservationPolicy<bool>;
extern template class SharedReservationSingleSettingsDeployPolicy<BasecardConfigV1ki::ReferenceClockSourceSettings>;
extern template class SharedReservationMultipleSettingsDeployPolicy<bool>;

} // namespace rfkyoreserve_impl
