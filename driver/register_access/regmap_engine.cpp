// The identifier-driven operations of every generated register map, over the map's tables.
#include "register_access/regmap_tables.h"

#include "register_access/io_accessor.h"

namespace arm {

namespace core {

void setCode(tStatus& status, int64_t code, const char* file, uint64_t line) {
  status.setCode(code, nQX9713K000::nQXAPAL000::kComponentName, file, line);
}

} // namespace core

namespace engine {

namespace {

using namespace nQX9713K000::nQXAPAL000;

// Runs f on the record at p with its real layout.
template <class F>
inline void withRecord(uint8_t layout, char* p, F&& f) {
  switch (layout) {
  [[likely]] case kLayout32: f(*reinterpret_cast<tRecord32*>(p)); break;
  case kLayout32Pending: f(*reinterpret_cast<tRecord32Pending*>(p)); break;
  case kLayout64: f(*reinterpret_cast<tRecord64*>(p)); break;
  case kLayout64Pending: f(*reinterpret_cast<tRecord64Pending*>(p)); break;
  case kLayout8: f(*reinterpret_cast<tRecord8*>(p)); break;
  default: f(*reinterpret_cast<tRecordDirect*>(p)); break;
  }
}

// Bits set in value (no library helper in the driver object).
inline uint32_t bitCount(uint64_t value) {
  value = value - ((value >> 1) & 0x5555555555555555ull);
  value = (value & 0x3333333333333333ull) + ((value >> 2) & 0x3333333333333333ull);
  value = (value + (value >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((value * 0x0101010101010101ull) >> 56);
}

inline bool isDirect(const tRecordInfo& record) {
  return record.layout == kLayoutDirect32 || record.layout == kLayoutDirect64;
}
inline bool is64(const tRecordInfo& record) {
  return record.layout == kLayout64 || record.layout == kLayout64Pending || record.layout == kLayoutDirect64;
}
inline uint64_t widthMask(const tRecordInfo& record) {
  return is64(record) ? ~uint64_t{0} : record.layout == kLayout8 ? uint64_t{0xFFu} : uint64_t{0xFFFFFFFFu};
}

inline tTableAccess accessOf(const tMapInfo& info, void* map) {
  const tTrailer* trailer = reinterpret_cast<const tTrailer*>(static_cast<char*>(map) + info.trailer);
  return {info.access, trailer->accessor};
}

// The access step of a map on the bus accessor itself: one virtual call, no table in between. The
// walks take it for the maps whose accessor kind is the bus accessor.
struct tBusAccess {
  qxvyr::kernel::IIoAccessor* accessor;
  uint32_t read32(uint32_t a, tStatus& s) const { return accessor->read32(a, s); }
  void write32(uint32_t a, uint32_t v, tStatus& s) const { accessor->write32(a, v, s); }
  uint64_t read64(uint32_t a, tStatus& s) const { return accessor->read64(a, s); }
  void write64(uint32_t a, uint64_t v, tStatus& s) const { accessor->write64(a, v, s); }
  uint8_t read8(uint32_t a, tStatus& s) const { return accessor->read8(a, s); }
  void write8(uint32_t a, uint8_t v, tStatus& s) const { accessor->write8(a, v, s); }
};

// Runs walk with the map's access step: the bus accessor's own when the map's accessor kind is the
// bus accessor, else the table.
template <class Walk>
inline void withAccess(const tMapInfo& info, void* map, Walk&& walk) {
  const tTableAccess table = accessOf(info, map);
  if (info.access == &tAccessOpsFor<qxvyr::kernel::IIoAccessor>::kOps) {
    walk(tBusAccess{static_cast<qxvyr::kernel::IIoAccessor*>(table.accessor)});
  } else {
    walk(table);
  }
}

// The pulse mask of a walk run that has none: 0, known to the compiler.
struct tNoPulses {
  constexpr operator uint64_t() const { return 0; }
};

// What an identifier names.
struct tTarget {
  const tRecordInfo* record;
  char* storage;            // the record (array element) in the map object
  const tFieldInfo* field;  // null for the whole register
};

enum tLookupResult { kFound, kBadIdentifier, kBadIndex };

// How an operation names its target: get, set, read and write by the exact field identifiers and
// whole-register identifiers, flush and refresh by the register key alone.
enum tNaming { kByField, kByRegister };

// The record of a read-side field identifier whose register is named whole without the read-side
// bit (kRecordWholeWithoutSide), or -1.
inline int32_t findSidelessWhole(const tMapInfo& info, uint32_t id) {
  if ((id & (kIdWholeRegister | kIdReadSide)) != kIdReadSide) return -1;
  const int32_t keyIndex = findKey(info.lookup, id & kIdOffsetMask);
  return keyIndex >= 0 && (info.records[keyIndex].flags & kRecordWholeWithoutSide) != 0 ? keyIndex : -1;
}

// Inlined into each operation: the lookup is most of what an operation by identifier costs.
template <tNaming naming>
[[gnu::always_inline]] inline tLookupResult find(const tMapInfo& info, void* map, uint32_t identifier, uint32_t index, tTarget& target) {
  const uint32_t id = naming == kByField ? normalizeIdentifier(identifier) : identifier;
  const bool fieldIdentifier = naming == kByField && (id & kIdWholeRegister) == 0;
  // In a map whose keys carry no read-side bit, a field identifier's read-side bit says which side
  // it names, and must agree with the register.
  const bool sideInField = info.readSideInFieldsOnly && fieldIdentifier;
  int32_t keyIndex = findKey(info.lookup, sideInField ? (id & kIdOffsetMask) : keyOfIdentifier(id));
  if (keyIndex < 0 && fieldIdentifier) keyIndex = findSidelessWhole(info, id);
  if (keyIndex < 0) return kBadIdentifier;
  const tKeyInfo& key = info.keys[keyIndex];
  target.record = &info.records[keyIndex];
  target.field = nullptr;
  if (sideInField) {
    const bool readSide = (target.record->flags & (kRecordReadable | kRecordWritable)) == kRecordReadable;
    if (((id & kIdReadSide) != 0) != readSide) return kBadIdentifier;
  }
  if (fieldIdentifier) {
    // The field identifiers of a register named whole without the read-side bit carry it.
    if ((target.record->flags & kRecordWholeWithoutSide) != 0 && (id & kIdReadSide) == 0) return kBadIdentifier;
    const uint32_t position = positionOfIdentifier(id);
    if (((key.fieldStarts >> position) & 1) == 0) return kBadIdentifier;
    const uint64_t below = key.fieldStarts & ((uint64_t{1} << position) - 1);
    target.field = &info.fields[key.firstField + bitCount(below)];
    if ((target.field->flags & kFieldNoIdentifier) != 0) return kBadIdentifier;
  }
  if ((target.record->flags & kRecordArray) && index >= target.record->count) return kBadIndex;
  const uint32_t element = (target.record->flags & kRecordArray) ? index : 0;
  target.storage = static_cast<char*>(map) + target.record->member + element * target.record->recordSize;
  return kFound;
}

inline uint64_t extract(const tTarget& target, uint64_t word) {
  if (target.field == nullptr) return word & widthMask(*target.record);
  return core::extractField(word, target.field->lowestBit, target.field->width);
}

inline uint64_t maskOf(const tFieldInfo& field) { return fieldMask(field.lowestBit, field.width); }

// What an operation needs of its register: the record flags it requires, and whether it needs the
// shadow (direct registers have none).
struct tNeeds {
  uint8_t flags;
  bool shadow;
};

// Finds what the identifier names for an operation with those needs. A name the operation cannot
// reach is a bad identifier, whatever the element index; an element beyond the array of a register
// it can reach is a bad index. Both set the status and give false.
template <tNaming naming, tNeeds needs>
inline bool reach(const tMapInfo& info, void* map, uint32_t identifier, uint32_t index, tTarget& target,
                  tStatus& status) {
  const tLookupResult found = find<naming>(info, map, identifier, index, target);
  // A field of one view only: read refuses a write-view field, set and write a read-view field.
  const uint8_t refusedField = ((needs.flags & kRecordReadable) ? kFieldNotRead : 0) |
                               ((needs.flags & kRecordWritable) ? kFieldNotWritten : 0);
  if (found == kBadIdentifier || (target.record->flags & needs.flags) != needs.flags ||
      (needs.shadow && isDirect(*target.record)) ||
      (target.field != nullptr && (target.field->flags & refusedField) != 0)) {
    core::setCode(status, kStatusInvalidParameter, info.file, __LINE__);
    return false;
  }
  if (found == kBadIndex) {
    core::setCode(status, kStatusResourceNotFound, info.file, __LINE__);
    return false;
  }
  return true;
}

// Runs f on every record (array element) of the map with its storage and register offset.
template <class F>
void forEachElement(const tMapInfo& info, void* map, F&& f) {
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const tRecordInfo& record = info.records[i];
    for (uint32_t e = 0; e < record.count; ++e) {
      f(record, static_cast<char*>(map) + record.member + e * record.recordSize, record.offset + e * record.stride);
    }
  }
}

// Places value into the shadowed record by the set rule.
template <class Rec>
[[gnu::always_inline]] inline void place(Rec& r, const tTarget& target, uint64_t value) {
  if (target.field == nullptr) {
    core::setWhole(r, value, target.record->pulseMask);
  } else {
    core::setField(r, maskOf(*target.field), target.field->lowestBit, (target.field->flags & kFieldFlag) != 0, value,
                   target.record->pulseMask);
  }
}

} // namespace

void get(const tMapInfo& info, void* map, uint32_t identifier, unsigned long& value, tStatus& status, uint32_t index) {
  if (status.isFatal()) return;
  tTarget target;
  if (!reach<kByField, tNeeds{0, true}>(info, map, identifier, index, target, status)) {
    value = 0;
    return;
  }
  withRecord(target.record->layout, target.storage, [&](auto& r) {
    if constexpr (kHasShadow<std::remove_cvref_t<decltype(r)>>) value = extract(target, r.shadow);
  });
}

namespace {

// set of an identifier the generator did not decode.
[[gnu::noinline]] void setGeneral(const tMapInfo& info, void* map, uint32_t identifier, uint64_t value, tStatus& status,
                                  uint32_t index) {
  tTarget target{};
  if (!reach<kByField, tNeeds{kRecordWritable, true}>(info, map, identifier, index, target, status)) return;
  if (target.record->layout == kLayout32) [[likely]] {
    // The common register without a pending word, with the whole register taken as a field of 32
    // bits at bit 0 so that both forms go one way: the set rule without a branch on the form.
    static constexpr tFieldInfo kWhole32{0, 32, 0};
    const tFieldInfo& field = target.field != nullptr ? *target.field : kWhole32;
    tRecord32& r = *reinterpret_cast<tRecord32*>(target.storage);
    core::storeValue(r, core::insertField(r.shadow, maskOf(field), field.lowestBit, (field.flags & kFieldFlag) != 0,
                                          value),
                     0);
    return;
  }
  withRecord(target.record->layout, target.storage, [&](auto& r) {
    if constexpr (kHasShadow<std::remove_cvref_t<decltype(r)>>) place(r, target, value);
  });
}

} // namespace

namespace {

// set of an identifier not in the first slot it hashes to: the next slots, then the general way.
[[gnu::noinline]] void setProbing(const tMapInfo& info, void* map, uint32_t identifier, uint32_t id, uint32_t slot,
                                  uint64_t value, tStatus& status, uint32_t index) {
  const tSetTable& table = info.setTable;
  for (const tSetEntry* entry = &table.entries[table.slots[slot]]; entry->identifier != kNoKey;) {
    slot = (slot + 1) & table.mask;
    entry = &table.entries[table.slots[slot]];
    if (entry->identifier == id) {
      setDecoded(map, *entry, value);
      return;
    }
  }
  setGeneral(info, map, identifier, value, status, index);
}

} // namespace

// An identifier the generator decoded is one lookup, one load and the set rule; a whole-register
// identifier loses its stray position bits first.
void set(const tMapInfo& info, void* map, uint32_t identifier, uint64_t value, tStatus& status, uint32_t index) {
  if (status.isFatal()) return;
  const uint32_t id = identifier & ~(static_cast<uint32_t>(static_cast<int32_t>(identifier) >> 31) & kIdPositionMask);
  const uint32_t slot = (id * info.setTable.multiplier) >> info.setTable.shift;
  const tSetEntry& entry = info.setTable.entries[info.setTable.slots[slot]];
  if (entry.identifier != id) [[unlikely]] {
    setProbing(info, map, identifier, id, slot, value, status, index);
    return;
  }
  setDecoded(map, entry, value);
}

tKeptRecord keep(const tMapInfo& info, void* map, uint32_t identifier, uint32_t index) {
  tStatus refused;
  tTarget target{};
  if (!reach<kByField, tNeeds{kRecordWritable, true}>(info, map, identifier, index, target, refused)) return {};
  tKeptRecord kept;
  kept.record = target.storage;
  kept.layout = target.record->layout;
  withRecord(kept.layout, target.storage, [&](auto& r) {
    using Rec = std::remove_cvref_t<decltype(r)>;
    if constexpr (kHasShadow<Rec>) {
      kept.shadow = r.shadow;
      kept.dirty = r.dirty;
      if constexpr (kHasPending<Rec>) kept.pending = r.pending;
    }
  });
  return kept;
}

void putBack(const tKeptRecord& kept) {
  if (kept.record == nullptr) return;
  withRecord(kept.layout, static_cast<char*>(kept.record), [&](auto& r) {
    using Rec = std::remove_cvref_t<decltype(r)>;
    if constexpr (kHasShadow<Rec>) {
      places::noteRecord(r, layoutOf<Rec>());
      r.shadow = static_cast<decltype(r.shadow)>(kept.shadow);
      r.dirty = kept.dirty;
      if constexpr (kHasPending<Rec>) r.pending = static_cast<decltype(r.pending)>(kept.pending);
    }
  });
}

void read(const tMapInfo& info, void* map, uint32_t identifier, unsigned long& value, tStatus& status, uint32_t index) {
  if (status.isFatal()) return;
  tTarget target;
  if (!reach<kByField, tNeeds{kRecordReadable, false}>(info, map, identifier, index, target, status)) {
    value = 0;
    return;
  }
  const tTableAccess access = accessOf(info, map);
  withRecord(target.record->layout, target.storage, [&](auto& r) {
    if constexpr (kHasShadow<std::remove_cvref_t<decltype(r)>>) {
      core::refreshRecord(r, access, status, info.file);
      value = extract(target, r.shadow);
    } else {
      value = extract(target, core::readDirect(r, access, is64(*target.record), status, info.file));
    }
  });
}

void write(const tMapInfo& info, void* map, uint32_t identifier, uint64_t value, bool force, tStatus& status,
           uint32_t index) {
  if (status.isFatal()) return;
  tTarget target;
  if (!reach<kByField, tNeeds{kRecordWritable, false}>(info, map, identifier, index, target, status)) return;
  const tTableAccess access = accessOf(info, map);
  withRecord(target.record->layout, target.storage, [&](auto& r) {
    if constexpr (kHasShadow<std::remove_cvref_t<decltype(r)>>) {
      place(r, target, value);
      core::flushRecord(r, access, target.record->pulseMask, status, force, info.file);
    } else {
      // Straight to the hardware, the register's other bits as 0.
      uint64_t word;
      if (target.field == nullptr) {
        word = value & widthMask(*target.record);
      } else {
        word = core::insertField(0, maskOf(*target.field), target.field->lowestBit,
                                 (target.field->flags & kFieldFlag) != 0, value);
      }
      core::writeDirect(r, access, is64(*target.record), word, status, info.file);
    }
  });
}

void flush(const tMapInfo& info, void* map, uint32_t identifier, bool force, tStatus& status, uint32_t index) {
  if (status.isFatal()) return;
  tTarget target;
  if (!reach<kByRegister, tNeeds{kRecordWritable, false}>(info, map, identifier, index, target, status)) return;
  const tTableAccess access = accessOf(info, map);
  withRecord(target.record->layout, target.storage, [&](auto& r) {
    // A shadowless register has nothing to flush and reports nothing.
    if constexpr (kHasShadow<std::remove_cvref_t<decltype(r)>>) {
      core::flushRecord(r, access, target.record->pulseMask, status, force, info.file);
    }
  });
}

void refresh(const tMapInfo& info, void* map, uint32_t identifier, tStatus& status, uint32_t index) {
  if (status.isFatal()) return;
  tTarget target;
  if (!reach<kByRegister, tNeeds{kRecordReadable, true}>(info, map, identifier, index, target, status)) return;
  const tTableAccess access = accessOf(info, map);
  withRecord(target.record->layout, target.storage, [&](auto& r) {
    if constexpr (kHasShadow<std::remove_cvref_t<decltype(r)>>) core::refreshRecord(r, access, status, info.file);
  });
}

void getRegisterFormat(const tMapInfo& info, uint32_t identifier, unsigned int& count, FieldType* types,
                       unsigned long* masks, tStatus& status) {
  if (status.isFatal()) return;
  const int32_t keyIndex = findKey(info.lookup, keyOfIdentifier(identifier));
  if (keyIndex < 0) {
    core::setCode(status, kStatusNotSupported, info.file, __LINE__);
    count = 0;
    return;
  }
  const tKeyInfo& key = info.keys[keyIndex];
  const uint32_t fieldCount = key.fieldCount;
  if (count < fieldCount) {
    core::setCode(status, kStatusBufferTooSmall, info.file, __LINE__);
    return;
  }
  count = fieldCount;
  for (uint32_t i = 0; i < fieldCount; ++i) {
    const tFieldInfo& field = info.fields[key.firstField + i];
    types[i] = fieldTypeOfWidth(field.width);
    masks[i] = maskOf(field);
  }
}

namespace {

// Runs f on a run of records without a pending word: with the run's pulse mask when the walk
// cares for pulses and the run has some, else with no pulse bits the compiler can see.
template <class Rec, bool withPulses, class F>
inline void onRun(char* first, const tWalkRun& run, F& f) {
  if (withPulses && run.pulseMask != 0) {
    f(reinterpret_cast<Rec*>(first), run.count, run.pulseMask);
  } else {
    f(reinterpret_cast<Rec*>(first), run.count, tNoPulses{});
  }
}

// Runs f on every run of the walk with its first record, typed by the run's layout, its count and
// its pulse mask.
template <bool withPulses, class F>
inline void forEachRun(const tWalkPlan& plan, void* map, F&& f) {
  char* const object = static_cast<char*>(map);
  for (const tWalkRun* run = plan.runs; run != plan.runs + plan.count; ++run) {
    char* const first = object + run->member;
    switch (run->layout) {
    case kLayout32: onRun<tRecord32, withPulses>(first, *run, f); break;
    case kLayout32Pending: f(reinterpret_cast<tRecord32Pending*>(first), run->count, run->pulseMask); break;
    case kLayout64: onRun<tRecord64, withPulses>(first, *run, f); break;
    case kLayout64Pending: f(reinterpret_cast<tRecord64Pending*>(first), run->count, run->pulseMask); break;
    case kLayout8: onRun<tRecord8, withPulses>(first, *run, f); break;
    default: break;  // shadowless records are in no walk
    }
  }
}

} // namespace

// Each register is flushed or refreshed under a clean status of its own, which joins the caller's
// only when it holds a code (merging a clean status changes nothing) and is then cleared for the
// next: one status serves the whole walk. A clean register of a flush without force is passed over
// before that.
void flushRegMap(const tMapInfo& info, void* map, bool force, tStatus& status) {
  if (status.isFatal()) return;
  tStatus fresh;
  withAccess(info, map, [&](const auto& access) {
    forEachRun<true>(info.flushWalk, map, [&](auto* r, uint32_t count, auto pulseMask) {
      for (auto* const end = r + count; r != end; ++r) {
        if (!force && !r->dirty) continue;
        core::flushRecord(*r, access, static_cast<uint64_t>(pulseMask), fresh, force, info.file);
        if (!fresh.isClean()) [[unlikely]] {
          status.merge(fresh);
          fresh.clear();
        }
      }
    });
  });
}

void refreshRegMap(const tMapInfo& info, void* map, tStatus& status) {
  if (status.isFatal()) return;
  tStatus fresh;
  withAccess(info, map, [&](const auto& access) {
    forEachRun<false>(info.refreshWalk, map, [&](auto* r, uint32_t count, auto) {
      for (auto* const end = r + count; r != end; ++r) {
        core::refreshRecord(*r, access, fresh, info.file);
        if (!fresh.isClean()) [[unlikely]] {
          status.merge(fresh);
          fresh.clear();
        }
      }
    });
  });
}

void markDirtyRegMap(const tMapInfo& info, void* map) {
  forEachRun<false>(info.dirtyWalk, map, [](auto* r, uint32_t count, auto) {
    for (auto* const end = r + count; r != end; ++r) core::markDirty(*r);
  });
}

void reinitialize(const tMapInfo& info, void* map, tRegMap* self) {
  const tTrailer& trailer = *reinterpret_cast<const tTrailer*>(static_cast<char*>(map) + info.trailer);
  places::forgetMap(self);
  forEachElement(info, map, [&](const tRecordInfo& record, char* storage, uint32_t offset) {
    withRecord(record.layout, storage, [&](auto& r) {
      r.busAddress = busAddressOf(trailer, offset);
      r.inWindow = (record.flags & kRecordOffBus) == 0 && inWindowOf(trailer, offset);
      r.owner = self;
      if constexpr (kHasShadow<std::remove_cvref_t<decltype(r)>>) {
        r.shadow = 0;
        r.dirty = info.startDirty;
      }
      if constexpr (kHasPending<std::remove_cvref_t<decltype(r)>>) r.pending = 0;
    });
  });
}

void refuseIdentifier(tStatus& status, const char* file) {
  if (status.isFatal()) return;
  core::setCode(status, kStatusInvalidParameter, file, __LINE__);
}

void refuseFormat(unsigned int& count, tStatus& status, const char* file) {
  if (status.isFatal()) return;
  core::setCode(status, kStatusNotSupported, file, __LINE__);
  count = 0;
}

} // namespace engine

} // namespace arm
