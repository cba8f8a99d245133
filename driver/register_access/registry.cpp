/*
 * Keeps a list of named registrations and resolves a name, optionally followed by "_Ver" and a
 * version, to a register map and its lock. The layers build on one another: a base does lookup,
 * version checks and listing over name/pointer pairs, a wrapper layer owns heap-allocated
 * registrations that point to maps, and an outer layer first copies the name out of a user buffer.
 * Failures travel through the status argument, and a status that is already fatal turns most calls
 * into no-ops. A lookup hands the lock out without taking it, so the caller has to hold it while
 * using the map, as the register format query at the end does.
 */
#include "register_access/registry.h"

#include "platform/device/user_buffer.h"
#include "platform/memory/memory.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"

namespace qxregitools {

namespace {

namespace apal = nQX9713K000::nQXAPAL000;

constexpr const char kDispatcherFile[] = "deps/qxRegiTools/includes/qxRegiTools/DispatcherBase";
constexpr const char kWrapperFile[] = "deps/qxRegiTools/includes/qxRegiTools/WrapperDispatcher";

void setCode(tStatus& status, int64_t code, const char* file, uint64_t line) {
  status.setCode(code, apal::kComponentName, file, line);
}

// The first occurrence of "_Ver" in text[0..length), or length.
size_t findVersionSeparator(const char* text, size_t length) {
  // The bound is written as a sum because length - kVersionSeparatorLength would wrap around for a
  // text shorter than the separator.
  for (size_t i = 0; i + kVersionSeparatorLength <= length; ++i) {
    if (apal::memCmp(text + i, kVersionSeparator, kVersionSeparatorLength) == 0) return i;
  }
  return length;
}

} // namespace

// ---- Registration -------------------------------------------------------------------------------

Registration::Registration(const char* version, const char* oldestCompatibleVersion, tStatus& status)
    : supportsVersioning_(version != nullptr && version[0] != '\0'), lock_(status) {
  // Both strings go through the same status, so a fatal parse error reaches whoever constructs the
  // registration; WrapperDispatcher::add then deletes the object.
  version_.parse(version, status);
  oldestCompatibleVersion_.parse(oldestCompatibleVersion, status);
}

Registration::~Registration() {}

// Accepts versions from the oldest compatible one up to the current one, both included. With
// oldest 2 and current 5, a request for 1 is too old, 2 to 5 leave the status alone, and 6 sets
// the newer-version code. A request whose two words are both zero counts as no version: it passes
// if the registration has none itself and fails if it has one.
void Registration::checkVersion(Version requested, tStatus& status) {
  if (status.isFatal()) return;
  const bool none = requested.word1() == 0 && requested.word2() == 0;
  if (none) {
    if (supportsVersioning_) setCode(status, kStatusRegistryVersionRequired, kDispatcherFile, __LINE__);
    return;
  }
  if (!supportsVersioning_) {
    setCode(status, kStatusRegistryNoVersions, kDispatcherFile, __LINE__);
  } else if (requested < oldestCompatibleVersion_) {
    setCode(status, kStatusRegistryVersionTooOld, kDispatcherFile, __LINE__);
  } else if (requested > version_) {
    setCode(status, kWarningRegistryVersionNewer, kDispatcherFile, __LINE__);
  }
}

// ---- DispatcherBase -----------------------------------------------------------------------------

template <class Reg>
void DispatcherBase<Reg>::add(const char* name, Reg* registration, tStatus& status) {
  // The list stores the registration pointer as given. If the status comes back fatal, no entry
  // was counted and the caller still owns the object.
  if (status.isFatal()) return;
  if (name == nullptr) {
    setCode(status, kStatusRegistryNullName, kDispatcherFile, __LINE__);
    return;
  }
  const size_t length = apal::strLen(name);
  // The name is copied before the list is touched, so a failed copy leaves the entries unchanged.
  qxhtl::String copy(name, length, status);
  if (status.isFatal()) return;
  // An empty entry prepared at the end takes the name; the size counts it once it is filled.
  entries_.insert_(entries_.end(), 1, status);
  if (status.isFatal()) return;
  // end() is read again after the insertion, which may have moved the storage. The new slot still
  // lies just past the counted entries until addToSize runs.
  tEntry& entry = *entries_.end();
  // Swapping hands over the finished copy, leaving no second string copy that could fail here.
  entry.first.swap(copy);
  entry.second = registration;
  entries_.addToSize(1);
}

// Linear search that returns the index of the first match, or -1. The name is compared by count
// and needs no terminator, which lets getRegistration pass just the part in front of "_Ver". Since
// add does not look for duplicates, an earlier entry hides a later one of the same name.
template <class Reg>
int64_t DispatcherBase<Reg>::find(const char* name, size_t length) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const qxhtl::String& entryName = entries_[i].first;
    if (qxhtl::compareCounted(entryName.data(), 0, entryName.size(), name, length) == 0) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

template <class Reg>
bool DispatcherBase<Reg>::nameAt(size_t index, const char* name, size_t length) const {
  const qxhtl::String& entryName = entries_[index].first;
  return qxhtl::compareCounted(entryName.data(), 0, entryName.size(), name, length) == 0;
}

// Unlinks the entry and returns its registration without deleting it; ownership passes to the
// caller. The index must be below the entry count.
template <class Reg>
Reg* DispatcherBase<Reg>::erase(size_t index) {
  // The pointer has to be read first, because erasing the entry destroys the pair that holds it.
  Reg* registration = entries_[index].second;
  entries_.erase(entries_.begin() + index);
  return registration;
}

// Matches the whole text against the stored names; a "_Ver" suffix is not split off here as it is
// in getRegistration.
template <class Reg>
Reg* DispatcherBase<Reg>::remove(const char* name) {
  if (name == nullptr) return nullptr;
  const int64_t index = find(name, apal::strLen(name));
  return index < 0 ? nullptr : erase(static_cast<size_t>(index));
}

template <class Reg>
Reg* DispatcherBase<Reg>::remove(const char* name, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (name == nullptr) {
    setCode(status, kStatusRegistryNullName, kDispatcherFile, __LINE__);
    return nullptr;
  }
  Reg* registration = remove(name);
  if (registration == nullptr) setCode(status, kStatusRegistryNotRegistered, kDispatcherFile, __LINE__);
  return registration;
}

template <class Reg>
void DispatcherBase<Reg>::getRegistration(const char* name, Reg** out, tStatus& status, tLock** outLock) {
  if (status.isFatal()) return;
  if (name == nullptr) {
    setCode(status, kStatusRegistryNullName, kDispatcherFile, __LINE__);
    return;
  }
  const size_t length = apal::strLen(name);
  // For "Foo_Ver2" the separator is found at 3, so "Foo" is looked up and parsing starts at index
  // 7, at "2". Without a separator nameLength equals length and the requested version stays as
  // default-constructed.
  const size_t nameLength = findVersionSeparator(name, length);
  Version requested;
  if (nameLength != length) {
    requested.parse(name + nameLength + kVersionSeparatorLength, status);
    if (status.isFatal()) return;
  }
  const int64_t index = find(name, nameLength);
  if (index < 0) {
    setCode(status, kStatusRegistryNotRegistered, kDispatcherFile, __LINE__);
    return;
  }
  Reg* registration = entries_[index].second;
  registration->checkVersion(requested, status);
  if (status.isFatal()) return;
  // The outputs are written only after the version check has passed; on failure they keep their
  // old values, so callers must initialize them.
  if (out != nullptr) *out = registration;
  if (outLock != nullptr) *outLock = &registration->getLock();
}

// Writes the names into consecutive slots of kNameSlotSize bytes, in list order. A name that does
// not fit is cut to kNameSlotSize - 1 characters so that its terminator stays inside the slot.
template <class Reg>
void DispatcherBase<Reg>::getRegistrationNames(char* buffer, unsigned long bufferSize, tStatus& status) const {
  if (status.isFatal()) return;
  if (buffer == nullptr) {
    setCode(status, kStatusRegistryNullName, kDispatcherFile, __LINE__);
    return;
  }
  // Dividing the buffer size avoids the overflow that multiplying the entry count could cause; a
  // partial slot at the end does not count.
  if (bufferSize / kNameSlotSize < entries_.size()) {
    setCode(status, apal::kStatusBufferTooSmall, kDispatcherFile, __LINE__);
    return;
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    const qxhtl::String& name = entries_[i].first;
    const size_t length = name.size() < kNameSlotSize ? name.size() : kNameSlotSize - 1;
    char* slot = buffer + i * kNameSlotSize;
    apal::memCpy(slot, name.data(), length);
    slot[length] = '\0';
  }
}

template <class Reg>
unsigned long DispatcherBase<Reg>::getSizeOfRegistrationList() const {
  // Starts at 1 for the terminator, then adds the names and one tab between neighbours. "ab" and
  // "cde" give 1 + 2 + 4 = 7, and an empty list gives 1.
  unsigned long size = 1;
  for (size_t i = 0; i < entries_.size(); ++i) size += entries_[i].first.size() + (i != 0 ? 1 : 0);
  return size;
}

template <class Reg>
void DispatcherBase<Reg>::getRegistrationList(char* buffer, unsigned long bufferSize, tStatus& status) const {
  if (status.isFatal()) return;
  if (buffer == nullptr) {
    setCode(status, kStatusRegistryNullName, kDispatcherFile, __LINE__);
    return;
  }
  // This check covers all the writes below, which fill exactly the computed size; the layout here
  // and in getSizeOfRegistrationList must change together.
  if (bufferSize < getSizeOfRegistrationList()) {
    setCode(status, apal::kStatusBufferTooSmall, kDispatcherFile, __LINE__);
    return;
  }
  size_t at = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const qxhtl::String& name = entries_[i].first;
    if (i != 0) buffer[at++] = '\t';
    apal::memCpy(buffer + at, name.data(), name.size());
    at += name.size();
  }
  buffer[at] = '\0';
}

// ---- WrapperDispatcher --------------------------------------------------------------------------

template <class Map>
WrapperDispatcher<Map>::~WrapperDispatcher() {
  // Every registration, whatever its name holds (a name with a tab in it included).
  while (this->getNumberOfRegistrations() != 0) delete this->erase(0);
}

// Deletes the registration, so the result is null even on success and the status alone tells
// whether something was removed.
template <class Map>
typename WrapperDispatcher<Map>::tWrapper* WrapperDispatcher<Map>::remove(const char* name, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (name == nullptr) {
    setCode(status, kStatusRegistryNullName, kWrapperFile, __LINE__);
    return nullptr;
  }
  // The base class is named explicitly: this class's own one-argument remove calls back into this
  // method and would recurse without end.
  tWrapper* registration = DispatcherBase<tWrapper>::remove(name);
  if (registration == nullptr) {
    setCode(status, kStatusRegistryNotRegistered, kWrapperFile, __LINE__);
    return nullptr;
  }
  delete registration;
  return nullptr;
}

template <class Map>
typename WrapperDispatcher<Map>::tWrapper* WrapperDispatcher<Map>::remove(const char* name) {
  tStatus discarded;
  return remove(name, discarded);
}

// Needs both the name and the map's address to match, so another map registered under the same
// name stays. At most one registration is deleted.
template <class Map>
void WrapperDispatcher<Map>::removeMap(const char* name, const Map& map) {
  if (name == nullptr) return;
  const size_t length = apal::strLen(name);
  for (size_t i = 0; i < this->getNumberOfRegistrations(); ++i) {
    if (this->registrationAt(i)->getMap() == &map && this->nameAt(i, name, length)) {
      delete this->erase(i);
      return;
    }
  }
}

template <class Map>
void WrapperDispatcher<Map>::add(const char* name, Map& map, tStatus& status) {
  if (status.isFatal()) return;
  tWrapper* wrapper = new (status, true) tWrapper(map, status);
  if (wrapper == nullptr) return;
  // The constructor reports through the status, so a wrapper can exist and still be unusable.
  if (status.isFatal()) {
    delete wrapper;
    return;
  }
  DispatcherBase<tWrapper>::add(name, wrapper, status);
  // Once the base has accepted the entry, the list owns the wrapper; after a failure no entry
  // refers to it and it is released here.
  if (status.isFatal()) delete wrapper;
}

template <class Map>
void WrapperDispatcher<Map>::getRegistration(const char* name, Map** out, tStatus& status, tLock** outLock) {
  if (status.isFatal()) return;
  if (out != nullptr) *out = nullptr;
  tWrapper* registration = nullptr;
  DispatcherBase<tWrapper>::getRegistration(name, &registration, status, outLock);
  // The base fills registration only on success, so after a failed lookup *out keeps the null set
  // above.
  if (registration != nullptr && out != nullptr) *out = registration->getMap();
}

// ---- Dispatcher ---------------------------------------------------------------------------------

template <class Map, template <class> class WD>
void Dispatcher<Map, WD>::getRegistration(const nQX9713K000::nQXAPAL000::tEventDescriptor& request, void* userName,
                                          unsigned long nameSize, Map** out, tStatus& status, tLock** outLock) {
  if (status.isFatal()) return;
  if (out != nullptr) *out = nullptr;
  // A size of ~0ul would make nameSize + 1 wrap to zero in the allocation below.
  if (userName == nullptr || nameSize == ~0ul) {
    setCode(status, kStatusRegistryNullName, kDispatcherFile, __LINE__);
    return;
  }
  // The whole count is copied (the key ends at its first zero byte, so a zero-padded buffer finds
  // its map); a count above a page is refused before allocating.
  if (nameSize > kMaxNameRequestSize) {
    setCode(status, apal::kStatusInvalidParameter, kDispatcherFile, __LINE__);
    return;
  }
  char* name = static_cast<char*>(apal::allocateWithStatus(nameSize + 1, status));
  if (name == nullptr) return;
  // The extra zero byte terminates the name even when the user's bytes contain no zero, which
  // strLen in the lookup relies on.
  apal::memSet(name, 0, nameSize + 1);
  const apal::tUserBuffer buffer(request, reinterpret_cast<uint64_t>(userName), nameSize);
  buffer.read(0, name, nameSize, status);
  // A failed read skips the lookup but still reaches the release of the block below.
  if (status.isNotFatal()) WD<Map>::getRegistration(name, out, status, outLock);
  apal::freeBlock(name);
}

// The template bodies live in this source file, so a further map type needs its own instantiations
// here to link.
template class DispatcherBase<RegistrationWrapper<arm::tRegMap>>;
template class WrapperDispatcher<arm::tRegMap>;
template class Dispatcher<arm::tRegMap, WrapperDispatcher>;

} // namespace qxregitools

namespace armki {

void ARMDispatcher::getRegisterFormat(const nQX9713K000::nQXAPAL000::tEventDescriptor& request, void* userName,
                                      unsigned long nameSize, unsigned int identifier, unsigned int& count,
                                      void* userTypes, unsigned long typesSize, void* userMasks,
                                      unsigned long masksSize, nQXAPALS100::tStatus& status) {
  namespace apal = nQX9713K000::nQXAPAL000;
  if (status.isFatal()) return;
  arm::tRegMap* map = nullptr;
  qxregitools::tLock* lock = nullptr;
  getRegistration(request, userName, nameSize, &map, status, &lock);
  if (status.isFatal() || map == nullptr || lock == nullptr) return;
  // Held until return, so it covers the query of the map as well as both copies to the user's
  // buffers.
  apal::tAutoLock<qxregitools::tLock> hold(*lock);
  arm::FieldType types[qxregitools::kMaxFormatFields];
  unsigned long masks[qxregitools::kMaxFormatFields];
  // On input count is the capacity of the local arrays; after the call it is taken as the number
  // of fields.
  count = qxregitools::kMaxFormatFields;
  map->getRegisterFormat(identifier, count, types, masks, status);
  if (status.isFatal()) return;
  // Types take one byte per field and masks eight: 5 fields need 5 and 40 bytes. The first test
  // keeps the loops below inside the local arrays.
  if (count > qxregitools::kMaxFormatFields || typesSize < count || masksSize / sizeof(uint64_t) < count) {
    status.setCode(apal::kStatusBufferTooSmall, apal::kComponentName,
                   "deps/qxRegiTools/includes/qxRegiTools/DispatcherBase", __LINE__);
    return;
  }
  if (count == 0) return;
  uint8_t narrowed[qxregitools::kMaxFormatFields];
  for (unsigned int i = 0; i < count; ++i) narrowed[i] = static_cast<uint8_t>(types[i]);
  const apal::tUserBuffer typesBuffer(request, reinterpret_cast<uint64_t>(userTypes), typesSize);
  typesBuffer.write(0, narrowed, count, status);
  if (status.isFatal()) return;
  const apal::tUserBuffer masksBuffer(request, reinterpret_cast<uint64_t>(userMasks), masksSize);
  // unsigned long is 4 or 8 bytes wide depending on the platform, so the masks are widened to the
  // fixed 8-byte layout the user buffer has.
  uint64_t wide[qxregitools::kMaxFormatFields];
  for (unsigned int i = 0; i < count; ++i) wide[i] = masks[i];
  masksBuffer.write(0, wide, static_cast<uint64_t>(count) * sizeof(uint64_t), status);
}

} // namespace armki
