// The registry of register maps by name: user-mode clients reach a map by name (optionally with
// "_Ver" and a version appended), under the registration's recursive lock.
//
// Every size that arrives from user mode is checked: a name longer than any registered name can be
// (with a version request) is refused with -52005 before anything is allocated, and every output
// buffer comes with its size and is filled only within it (-52019 when it is too small).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/containers/basic_string.h"
#include "platform/containers/vector.h"
#include "platform/device/event_descriptor.h"
#include "platform/numeric/version.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"
#include "register_access/regmap.h"

namespace qxregitools {

using nQXAPALS100::tStatus;

enum tRegistryStatusCode : int64_t {
  kStatusRegistryNullName = -240031,         // null name or null buffer
  kStatusRegistryNotRegistered = -240024,    // no registration of that name
  kStatusRegistryVersionRequired = -240023,  // the registration has versions and the request gave none
  kStatusRegistryNoVersions = -240022,       // the request gave a version and the registration has none
  kStatusRegistryVersionTooOld = -240000,    // requested version older than the oldest compatible one
  kWarningRegistryVersionNewer = 240000,     // warning: requested version newer than the registration's
};

// Text between a registration name and a requested version.
inline constexpr char kVersionSeparator[] = "_Ver";
inline constexpr size_t kVersionSeparatorLength = 4;
// Characters of a map name a request may send: a caller's fixed buffer, zero-padded, fits.
inline constexpr unsigned long kMaxNameRequestSize = 4096;
// One slot of getRegistrationNames.
inline constexpr size_t kNameSlotSize = 64;
// Field capacity of getRegisterFormat.
inline constexpr unsigned int kMaxFormatFields = 64;

using tLock = nQX9713K000::nQXAPAL000::tMutex;

// A registered map's versions and its lock.
class Registration {
public:
  // Parses both version texts (a malformed one sets the parser's code) and creates the lock
  // (-52000 when it cannot be created).
  Registration(const char* version, const char* oldestCompatibleVersion, tStatus& status);
  virtual ~Registration();
  virtual bool getSupportsVersioning() const { return supportsVersioning_; }
  virtual Version getVersion() const { return version_; }
  virtual Version getOldestCompatibleVersion() const { return oldestCompatibleVersion_; }
  // The registry's version check; requested is the none version (both words 0) when the request
  // named no version.
  virtual void checkVersion(Version requested, tStatus& status);

  tLock& getLock() { return lock_; }

private:
  bool supportsVersioning_;
  Version version_;
  Version oldestCompatibleVersion_;
  tLock lock_;
};

// A registration of one map, which it does not own.
template <class Map>
class RegistrationWrapper : public Registration {
public:
  RegistrationWrapper(Map& map, tStatus& status)
      : Registration(map.getVersion(), map.getOldestCompatibleVersion(), status), map_(&map) {}
  Map* getMap() const { return map_; }

private:
  Map* map_;
};

// The entries: names with their registrations, in order of addition.
template <class Reg>
class DispatcherBase {
public:
  DispatcherBase() = default;
  virtual ~DispatcherBase() {}
  DispatcherBase(const DispatcherBase&) = delete;
  DispatcherBase& operator=(const DispatcherBase&) = delete;

  // Appends (a copy of the name, registration); does not look for the same name. -240031 for a null
  // name, -52000 when memory runs out.
  virtual void add(const char* name, Reg* registration, tStatus& status);
  // -240031 for a null name, -240024 when absent; the removed registration.
  virtual Reg* remove(const char* name, tStatus& status);
  // The first entry of the name, erased; null for a null or absent name.
  virtual Reg* remove(const char* name);
  // By name, with an optional "_Ver<version>" request; the first entry of the name. outLock may be null.
  virtual void getRegistration(const char* name, Reg** out, tStatus& status, tLock** outLock);
  virtual unsigned long getNumberOfRegistrations() const { return entries_.size(); }
  // Each name in a 64-byte slot of buffer, always terminated (a longer name is cut to 63 characters).
  // -240031 for a null buffer, -52019 when bufferSize is below 64 per registration.
  virtual void getRegistrationNames(char* buffer, unsigned long bufferSize, tStatus& status) const;
  // Characters of the tab-separated list with its terminating zero; 1 when empty.
  virtual unsigned long getSizeOfRegistrationList() const;
  // The names in entry order, separated by one tab, terminated. -240031 for a null buffer, -52019
  // when bufferSize is below getSizeOfRegistrationList().
  virtual void getRegistrationList(char* buffer, unsigned long bufferSize, tStatus& status) const;

protected:
  // The first entry whose name is exactly name[0..length), or -1.
  int64_t find(const char* name, size_t length) const;
  Reg* erase(size_t index);
  Reg* registrationAt(size_t index) const { return entries_[index].second; }
  bool nameAt(size_t index, const char* name, size_t length) const;

private:
  // A registration name with its registration; the vector frees the names with the entries.
  using tEntry = qxhtl::Pair_sct_pod<qxhtl::String, Reg*, tStatus>;

  qxhtl::Vector_sct<tEntry> entries_;
};

// Owns the registrations it makes for the maps added to it.
template <class Map>
class WrapperDispatcher : public DispatcherBase<RegistrationWrapper<Map>> {
public:
  using tWrapper = RegistrationWrapper<Map>;
  using DispatcherBase<tWrapper>::add;
  using DispatcherBase<tWrapper>::getRegistration;

  WrapperDispatcher() {}
  // Deletes every registration (never the maps).
  ~WrapperDispatcher() override;

  // These remove the entry and delete its registration; they return null.
  tWrapper* remove(const char* name, tStatus& status) override;
  tWrapper* remove(const char* name) override;
  // Registers map under name with a new registration.
  virtual void add(const char* name, Map& map, tStatus& status);
  // Removes the first entry of name that registers map, with its registration; nothing when none.
  void removeMap(const char* name, const Map& map);
  // The registered map, or null when nothing was found.
  virtual void getRegistration(const char* name, Map** out, tStatus& status, tLock** outLock);
};

// Takes the name from a caller's buffer.
template <class Map, template <class> class WD>
class Dispatcher : public WD<Map> {
public:
  using WD<Map>::getRegistration;

  // nameSize characters at userName (a count of all ones, or a null address, passes no name).
  virtual void getRegistration(const nQX9713K000::nQXAPAL000::tEventDescriptor& request, void* userName,
                               unsigned long nameSize, Map** out, tStatus& status, tLock** outLock);
};

} // namespace qxregitools

namespace armki {

// The device's registry of register maps.
class ARMDispatcher : public qxregitools::Dispatcher<arm::tRegMap, qxregitools::WrapperDispatcher> {
public:
  // The format of the register that identifier names in the map of that name: count fields, their
  // types as one byte each at userTypes (typesSize bytes) and their masks as 64-bit words at
  // userMasks (masksSize bytes). Either buffer too small for count fields: -52019, nothing written.
  void getRegisterFormat(const nQX9713K000::nQXAPAL000::tEventDescriptor& request, void* userName,
                         unsigned long nameSize, unsigned int identifier, unsigned int& count, void* userTypes,
                         unsigned long typesSize, void* userMasks, unsigned long masksSize,
                         nQXAPALS100::tStatus& status);
};

} // namespace armki
