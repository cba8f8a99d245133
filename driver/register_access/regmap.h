// The register-map contract shared by every generated register map: the virtual interface, field
// identifiers, register records, the map trailer, and the per-record rules (set, flush, refresh,
// direct access) that both the typed register classes and the identifier-driven engine use.
//
// A generated map (tools/regmap_gen) is a class n<Name>::t<Name> deriving from
// arm::DynamicAccessInterfaceBase<nQXAPALS100::tStatus>. It holds one record per register, in
// record order, each an instance of a nested register class, followed by its trailer (accessor,
// base, window offset, window size). Its identifier-driven operations run in regmap_engine.cpp over
// the constant tables the generator emits (regmap_tables.h).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <type_traits>

#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "register_access/places.h"

namespace arm {

using tStatus = nQXAPALS100::tStatus;

// Width class of a field, as getRegisterFormat reports it.
enum FieldType : uint32_t {
  kFieldTypeBit = 0,      // 1 bit
  kFieldTypeByte = 1,     // 2 to 8 bits
  kFieldTypeWord = 2,     // 9 to 16 bits
  kFieldTypeLong = 3,     // 17 to 32 bits
  kFieldTypeQuad = 4,     // 33 to 64 bits
};

constexpr FieldType fieldTypeOfWidth(uint32_t width) {
  return width <= 1 ? kFieldTypeBit : width <= 8 ? kFieldTypeByte : width <= 16 ? kFieldTypeWord
                                    : width <= 32 ? kFieldTypeLong : kFieldTypeQuad;
}

// One register's record as a set found it, to be put back when the set is taken back: where the
// record lives (null: nothing kept), its layout, shadow, pending pulse word and dirty flag.
struct tKeptRecord {
  void* record = nullptr;
  uint8_t layout = 0;
  bool dirty = false;
  uint64_t shadow = 0;
  uint64_t pending = 0;
};

// The interface of every register map, in slot order. index is the element index of register
// arrays; maps without arrays ignore it.
template <class TStatus>
class DynamicAccessInterfaceBase {
public:
  // The field or register from the shadow.
  virtual void get(unsigned int identifier, unsigned long& value, TStatus& status, unsigned int index) = 0;
  // Updates the shadow only.
  virtual void set(unsigned int identifier, unsigned long value, TStatus& status, unsigned int index) = 0;
  // Refreshes from hardware, then gets.
  virtual void read(unsigned int identifier, unsigned long& value, TStatus& status, unsigned int index) = 0;
  // Sets, then flushes.
  virtual void write(unsigned int identifier, unsigned long value, bool force, TStatus& status,
                     unsigned int index) = 0;
  // Writes the shadow to hardware when dirty or forced.
  virtual void flush(unsigned int identifier, bool force, TStatus& status, unsigned int index) = 0;
  // Reads hardware into the shadow.
  virtual void refresh(unsigned int identifier, TStatus& status, unsigned int index) = 0;
  // On entry count is the capacity of types and masks; on success the number of fields.
  virtual void getRegisterFormat(unsigned int identifier, unsigned int& count, FieldType* types,
                                 unsigned long* masks, TStatus& status) const = 0;
  virtual void flushRegMap(bool force, TStatus& status) = 0;
  virtual void refreshRegMap(TStatus& status) = 0;
  virtual void markDirtyRegMap() = 0;
  virtual const char* getVersion() const = 0;
  virtual const char* getOldestCompatibleVersion() const = 0;
  // A map that goes takes its records out of the places' books.
  virtual ~DynamicAccessInterfaceBase() {
    places::forgetMap(this);
  }
  virtual void reinitialize() = 0;
  // The record a set of identifier would change, kept as it stands now; a map that reaches no
  // register by identifier keeps nothing.
  virtual tKeptRecord keep(unsigned int identifier, unsigned int index) {
    (void)identifier;
    (void)index;
    return {};
  }
};

using tRegMap = DynamicAccessInterfaceBase<tStatus>;

// ---- Field identifiers ------------------------------------------------------------------------
// bits 0-23 register offset (or identifier value), 24-29 the field's lowest bit, bit-reversed in six
// bits, 30 read side, 31 whole register.
inline constexpr uint32_t kIdOffsetMask = 0x00FFFFFFu;
inline constexpr uint32_t kIdPositionMask = 0x3F000000u;
inline constexpr uint32_t kIdReadSide = 0x40000000u;
inline constexpr uint32_t kIdWholeRegister = 0x80000000u;
inline constexpr uint32_t kIdKeyMask = 0x40FFFFFFu;

// The 6-bit code of a position: the position written with its six bits in reverse order.
constexpr uint32_t reversePosition(uint32_t position) {
  uint32_t code = 0;
  for (uint32_t bit = 0; bit < 6; ++bit) {
    if (position & (1u << bit)) code |= 1u << (5 - bit);
  }
  return code;
}

constexpr uint32_t registerKey(uint32_t offset, bool readSide) { return (offset & kIdOffsetMask) | (readSide ? kIdReadSide : 0); }
constexpr uint32_t fieldIdentifier(uint32_t key, uint32_t lowestBit) { return key | (reversePosition(lowestBit) << 24); }
constexpr uint32_t wholeRegisterIdentifier(uint32_t key) { return key | kIdWholeRegister; }
constexpr uint32_t keyOfIdentifier(uint32_t identifier) { return identifier & kIdKeyMask; }
// get, set, read and write: a whole-register identifier loses its stray position bits.
constexpr uint32_t normalizeIdentifier(uint32_t identifier) {
  return (identifier & kIdWholeRegister) ? (identifier & ~kIdPositionMask) : identifier;
}
// Every 6-bit position code with the position it stands for, so that decoding an identifier is one load.
struct tPositionCodes {
  uint8_t position[64];
};
constexpr tPositionCodes makePositionCodes() {
  tPositionCodes codes{};
  for (uint32_t code = 0; code < 64; ++code) codes.position[code] = static_cast<uint8_t>(reversePosition(code));
  return codes;
}
inline constexpr tPositionCodes kPositionCodes = makePositionCodes();
constexpr uint32_t positionOfIdentifier(uint32_t identifier) { return kPositionCodes.position[(identifier >> 24) & 0x3F]; }

// width 1 to 64; without a branch, as every field access computes it.
constexpr uint64_t fieldMask(uint32_t lowestBit, uint32_t width) {
  return (~uint64_t{0} >> (64 - width)) << lowestBit;
}

// ---- Records ----------------------------------------------------------------------------------
// The record layouts. A nested register class derives from exactly one of them and adds no data.
struct tRecord32 {
  uint32_t busAddress;
  uint32_t shadow;
  bool dirty;
  bool inWindow;
  tRegMap* owner;
};

// A register whose pulse bits wait in a pending word beside the shadow.
struct tRecord32Pending {
  uint32_t busAddress;
  uint32_t shadow;
  uint32_t pending;
  bool dirty;
  bool inWindow;
  tRegMap* owner;
};

struct tRecord64 {
  uint32_t busAddress;
  uint64_t shadow;
  bool dirty;
  bool inWindow;
  tRegMap* owner;
};

struct tRecord64Pending {
  uint32_t busAddress;
  uint64_t shadow;
  uint64_t pending;
  bool dirty;
  bool inWindow;
  tRegMap* owner;
};

// An 8-bit register (accessors with byte forms).
struct tRecord8 {
  uint32_t busAddress;
  uint8_t shadow;
  bool dirty;
  bool inWindow;
  tRegMap* owner;
};

// A shadowless register: every access goes to the hardware.
struct tRecordDirect {
  uint32_t busAddress;
  bool inWindow;
  tRegMap* owner;
};

enum tRecordLayout : uint8_t {
  kLayout32 = 0,
  kLayout32Pending = 1,
  kLayout64 = 2,
  kLayout64Pending = 3,
  kLayoutDirect32 = 4,
  kLayoutDirect64 = 5,
  kLayout8 = 6,
};

template <class Rec>
inline constexpr bool kHasPending = requires(Rec& r) { r.pending; };
template <class Rec>
inline constexpr bool kHasShadow = requires(Rec& r) { r.shadow; };

template <class Rec>
constexpr uint8_t layoutOf() {
  if constexpr (sizeof(Rec::shadow) == 8) {
    return kHasPending<Rec> ? kLayout64Pending : kLayout64;
  } else if constexpr (sizeof(Rec::shadow) == 1) {
    return kLayout8;
  } else {
    return kHasPending<Rec> ? kLayout32Pending : kLayout32;
  }
}

// The map trailer: what the map was built with. For instruction-framework maps the three numbers
// are the base index, the first present index and the present count; the arithmetic is the same.
struct tTrailer {
  void* accessor;
  uint32_t base;
  uint32_t windowOffset;
  uint32_t windowSize;
};

inline constexpr uint32_t kFullWindowSize = 0xFFFFFFFFu;

// Bus address and in-window flag of a register (or array element) at offset.
constexpr uint32_t busAddressOf(const tTrailer& trailer, uint32_t offset) {
  return trailer.base - trailer.windowOffset + offset;
}
constexpr bool inWindowOf(const tTrailer& trailer, uint32_t offset) {
  return offset >= trailer.windowOffset && offset - trailer.windowOffset < trailer.windowSize;
}

// ---- Accessor kinds ---------------------------------------------------------------------------
// A map's accessor kind is a class with reads and writes of the widths its registers have (read32
// and write32, read64 and write64, read8 and write8) taking the record's bus address and the status
// (the bus accessor qxvyr::kernel::IIoAccessor, an instruction target, ...). A read may return a
// wider value; the register keeps its own width of it. The engine reaches the accessor through this
// table of functions; a width the accessor lacks has none, and a map whose registers need it does
// not compile (see kAccessorHas).
struct tAccessOps {
  uint32_t (*read32)(void* accessor, uint32_t address, tStatus& status);
  void (*write32)(void* accessor, uint32_t address, uint32_t value, tStatus& status);
  uint64_t (*read64)(void* accessor, uint32_t address, tStatus& status);
  void (*write64)(void* accessor, uint32_t address, uint64_t value, tStatus& status);
  uint8_t (*read8)(void* accessor, uint32_t address, tStatus& status);
  void (*write8)(void* accessor, uint32_t address, uint8_t value, tStatus& status);
};

// Whether an accessor kind reads and writes registers of that many bits.
template <class Accessor>
concept tAccessorOf8 = requires(Accessor& a, tStatus& s) {
  a.read8(0u, s);
  a.write8(0u, uint8_t{0}, s);
};
template <class Accessor>
concept tAccessorOf32 = requires(Accessor& a, tStatus& s) {
  a.read32(0u, s);
  a.write32(0u, 0u, s);
};
template <class Accessor>
concept tAccessorOf64 = requires(Accessor& a, tStatus& s) {
  a.read64(0u, s);
  a.write64(0u, uint64_t{0}, s);
};
template <class Accessor, unsigned Bits>
inline constexpr bool kAccessorHas =
    Bits == 8 ? tAccessorOf8<Accessor> : Bits == 32 ? tAccessorOf32<Accessor> : tAccessorOf64<Accessor>;

template <class Accessor>
struct tAccessOpsFor {
  static uint32_t read32(void* a, uint32_t address, tStatus& s) {
    return static_cast<uint32_t>(static_cast<Accessor*>(a)->read32(address, s));
  }
  static void write32(void* a, uint32_t address, uint32_t v, tStatus& s) { static_cast<Accessor*>(a)->write32(address, v, s); }
  static uint64_t read64(void* a, uint32_t address, tStatus& s) { return static_cast<Accessor*>(a)->read64(address, s); }
  static void write64(void* a, uint32_t address, uint64_t v, tStatus& s) { static_cast<Accessor*>(a)->write64(address, v, s); }
  static uint8_t read8(void* a, uint32_t address, tStatus& s) {
    return static_cast<uint8_t>(static_cast<Accessor*>(a)->read8(address, s));
  }
  static void write8(void* a, uint32_t address, uint8_t v, tStatus& s) { static_cast<Accessor*>(a)->write8(address, v, s); }

  static constexpr tAccessOps makeOps() {
    tAccessOps ops{};
    if constexpr (kAccessorHas<Accessor, 32>) ops.read32 = &read32, ops.write32 = &write32;
    if constexpr (kAccessorHas<Accessor, 64>) ops.read64 = &read64, ops.write64 = &write64;
    if constexpr (kAccessorHas<Accessor, 8>) ops.read8 = &read8, ops.write8 = &write8;
    return ops;
  }
  static constexpr tAccessOps kOps = makeOps();
};

// The access step through an accessor of a known type (typed register classes).
template <class Accessor>
struct tTypedAccess {
  Accessor* accessor;
  uint32_t read32(uint32_t a, tStatus& s) const { return static_cast<uint32_t>(accessor->read32(a, s)); }
  void write32(uint32_t a, uint32_t v, tStatus& s) const { accessor->write32(a, v, s); }
  uint64_t read64(uint32_t a, tStatus& s) const { return accessor->read64(a, s); }
  void write64(uint32_t a, uint64_t v, tStatus& s) const { accessor->write64(a, v, s); }
  uint8_t read8(uint32_t a, tStatus& s) const { return static_cast<uint8_t>(accessor->read8(a, s)); }
  void write8(uint32_t a, uint8_t v, tStatus& s) const { accessor->write8(a, v, s); }
};

// The access step through the table (identifier-driven engine).
struct tTableAccess {
  const tAccessOps* ops;
  void* accessor;
  uint32_t read32(uint32_t a, tStatus& s) const { return ops->read32(accessor, a, s); }
  void write32(uint32_t a, uint32_t v, tStatus& s) const { ops->write32(accessor, a, v, s); }
  uint64_t read64(uint32_t a, tStatus& s) const { return ops->read64(accessor, a, s); }
  void write64(uint32_t a, uint64_t v, tStatus& s) const { ops->write64(accessor, a, v, s); }
  uint8_t read8(uint32_t a, tStatus& s) const { return ops->read8(accessor, a, s); }
  void write8(uint32_t a, uint8_t v, tStatus& s) const { ops->write8(accessor, a, v, s); }
};

// One access of the record's width.
template <class Rec, class Access>
inline uint64_t readWord(const Rec& r, const Access& access, tStatus& status) {
  if constexpr (sizeof(r.shadow) == 8) {
    return access.read64(r.busAddress, status);
  } else if constexpr (sizeof(r.shadow) == 1) {
    return access.read8(r.busAddress, status);
  } else {
    return access.read32(r.busAddress, status);
  }
}

template <class Rec, class Access>
inline void writeWord(const Rec& r, const Access& access, uint64_t word, tStatus& status) {
  if constexpr (sizeof(r.shadow) == 8) {
    access.write64(r.busAddress, word, status);
  } else if constexpr (sizeof(r.shadow) == 1) {
    access.write8(r.busAddress, static_cast<uint8_t>(word), status);
  } else {
    access.write32(r.busAddress, static_cast<uint32_t>(word), status);
  }
}

// ---- Per-record rules -------------------------------------------------------------------------
namespace core {

void setCode(tStatus& status, int64_t code, const char* file, uint64_t line);

template <class Rec>
constexpr uint64_t shadowWidthMask() {
  return sizeof(Rec::shadow) == 8 ? ~uint64_t{0} : sizeof(Rec::shadow) == 1 ? uint64_t{0xFFu} : uint64_t{0xFFFFFFFFu};
}

// The field value placed into current. A flag (a one-bit field of type bool) takes 1 for any
// nonzero value; every other field takes the value's low bits.
constexpr uint64_t insertField(uint64_t current, uint64_t mask, uint32_t lowestBit, bool flag, uint64_t value) {
  return (current & ~mask) | (flag ? (value != 0 ? mask : 0) : ((value << lowestBit) & mask));
}

constexpr uint64_t extractField(uint64_t word, uint32_t lowestBit, uint32_t width) {
  return (word >> lowestBit) & fieldMask(0, width);
}

// Stores a new register value (already cut to the register width). With pending pulse bits the
// pulse part goes to the pending word and never into the shadow.
template <class Rec>
inline void storeValue(Rec& r, uint64_t value, uint64_t pulseMask) {
  places::noteRecord(r, layoutOf<Rec>());
  if constexpr (kHasPending<Rec>) {
    if (value == r.shadow && (value & pulseMask) == 0) return;
    r.pending = static_cast<decltype(r.pending)>(value & pulseMask);
    r.shadow = static_cast<decltype(r.shadow)>(value & ~pulseMask);
    r.dirty = true;
  } else {
    (void)pulseMask;
    // Without a branch: storing an unchanged value changes nothing.
    r.dirty = r.dirty | (value != r.shadow);
    r.shadow = static_cast<decltype(r.shadow)>(value);
  }
}

// The value a field is inserted into: the shadow, or for pending pulse bits the shadow without
// pulse bits together with the pulses still pending.
template <class Rec>
inline uint64_t logicalValue(const Rec& r, uint64_t pulseMask) {
  if constexpr (kHasPending<Rec>) {
    return (static_cast<uint64_t>(r.shadow) & ~pulseMask) | r.pending;
  } else {
    (void)pulseMask;
    return r.shadow;
  }
}

template <class Rec>
inline void setField(Rec& r, uint64_t mask, uint32_t lowestBit, bool flag, uint64_t value, uint64_t pulseMask) {
  storeValue(r, insertField(logicalValue(r, pulseMask), mask, lowestBit, flag, value), pulseMask);
}

template <class Rec>
inline void setWhole(Rec& r, uint64_t value, uint64_t pulseMask) {
  storeValue(r, value & shadowWidthMask<Rec>(), pulseMask);
}

// Writes the register when forced or dirty. Pulse bits (pending or kept in the shadow) are cleared
// only after a successful write; a failed write leaves shadow, pending word and dirty flag as they
// were, so the next flush sends the same word, pulses included.
template <class Rec, class Access>
inline void flushRecord(Rec& r, const Access& access, uint64_t pulseMask, tStatus& status, bool force, const char* file) {
  if (status.isFatal()) return;
  if (!force && !r.dirty) return;
  if (!r.inWindow) {
    setCode(status, nQX9713K000::nQXAPAL000::kStatusResourceNotFound, file, __LINE__);
    return;
  }
  uint64_t word = r.shadow;
  if constexpr (kHasPending<Rec>) word = (word & ~pulseMask) | r.pending;
  places::tBook* const book = places::book();
  const uint32_t captures = book != nullptr ? book->captures() : 0;
  writeWord(r, access, word, status);
  if (status.isFatal()) return;
  if (book != nullptr) [[unlikely]] book->note(&r, layoutOf<Rec>(), r.owner);
  r.shadow = static_cast<decltype(r.shadow)>(word & ~pulseMask);
  if constexpr (kHasPending<Rec>) r.pending = 0;
  r.dirty = false;
  // A write that reached the card is the hardware's, whichever place is live.
  if (book != nullptr) [[unlikely]] book->reached(&r, captures, true);
}

// Reads the register into the shadow; a failed read changes nothing.
template <class Rec, class Access>
inline void refreshRecord(Rec& r, const Access& access, tStatus& status, const char* file) {
  if (status.isFatal()) return;
  if (!r.inWindow) {
    setCode(status, nQX9713K000::nQXAPAL000::kStatusResourceNotFound, file, __LINE__);
    return;
  }
  places::tBook* const book = places::book();
  const uint32_t captures = book != nullptr ? book->captures() : 0;
  const uint64_t value = readWord(r, access, status);
  if (status.isFatal()) return;
  if (book != nullptr) [[unlikely]] book->note(&r, layoutOf<Rec>(), r.owner);
  r.shadow = static_cast<decltype(r.shadow)>(value);
  if constexpr (kHasPending<Rec>) r.pending = 0;
  r.dirty = false;
  // A read from the card is the hardware's too.
  if (book != nullptr) [[unlikely]] book->reached(&r, captures, false);
}

// Marks the record for the next flush.
template <class Rec>
inline void markDirty(Rec& r) {
  places::noteRecord(r, layoutOf<Rec>());
  r.dirty = true;
}

// Shadowless registers. A read outside the window (or with an error on entry) gives all ones.
template <class Access>
inline uint64_t readDirect(const tRecordDirect& r, const Access& access, bool is64, tStatus& status, const char* file) {
  const uint64_t allOnes = is64 ? ~uint64_t{0} : uint64_t{0xFFFFFFFFu};
  if (status.isFatal()) return allOnes;
  if (!r.inWindow) {
    setCode(status, nQX9713K000::nQXAPAL000::kStatusResourceNotFound, file, __LINE__);
    return allOnes;
  }
  return is64 ? access.read64(r.busAddress, status) : access.read32(r.busAddress, status);
}

template <class Access>
inline void writeDirect(const tRecordDirect& r, const Access& access, bool is64, uint64_t value, tStatus& status,
                        const char* file) {
  if (status.isFatal()) return;
  if (!r.inWindow) {
    setCode(status, nQX9713K000::nQXAPAL000::kStatusResourceNotFound, file, __LINE__);
    return;
  }
  if (is64) {
    access.write64(r.busAddress, value, status);
  } else {
    access.write32(r.busAddress, static_cast<uint32_t>(value), status);
  }
}

} // namespace core

// ---- Nested register classes ------------------------------------------------------------------
enum tAccessKind : uint8_t {
  kAccessRead = 1,       // R: read side
  kAccessWrite = 2,      // W: write side, not readable back
  kAccessReadWrite = 3,  // RW: write side, readable back
};

// Compile-time description of one register class: its side, width (8, 32 or 64 bits), whether it is
// shadowless and whether its pulse bits wait in a pending word.
template <uint8_t Access, unsigned Bits, bool Shadowless, bool Pending, uint64_t PulseMask>
struct tRegisterTraits {
  static_assert(Bits == 8 || Bits == 32 || Bits == 64, "registers are 8, 32 or 64 bits wide");
  static_assert(Bits != 8 || (!Shadowless && !Pending), "8-bit registers keep a shadow and no pending word");
  static constexpr bool kReadable = (Access & kAccessRead) != 0;
  static constexpr bool kWritable = (Access & kAccessWrite) != 0;
  static constexpr unsigned kBits = Bits;
  static constexpr bool kIs64 = Bits == 64;
  static constexpr bool kShadowless = Shadowless;
  static constexpr uint64_t kPulseMask = PulseMask;
  using tValue = unsigned long;
  using tWord = std::conditional_t<Bits == 64, uint64_t, std::conditional_t<Bits == 8, uint8_t, uint32_t>>;
};

template <class Traits>
struct tRecordOf;

// Picks the record layout of a register class.
template <uint8_t A, unsigned Bits, bool Shadowless, bool Pending, uint64_t P>
struct tRecordOf<tRegisterTraits<A, Bits, Shadowless, Pending, P>> {
  using type = std::conditional_t<
      Shadowless, tRecordDirect,
      std::conditional_t<Bits == 64, std::conditional_t<Pending, tRecord64Pending, tRecord64>,
                         std::conditional_t<Bits == 8, tRecord8,
                                            std::conditional_t<Pending, tRecord32Pending, tRecord32>>>>;
};

// Base of every nested register class. Derived is the register class, Map the map class, which
// provides tAccessor, kSourceFile and regmapTrailer(). The operations that do not apply to a kind
// are absent: no flush on read-side or shadowless registers, no refresh on write-only ones.
template <class Derived, class Map, class Traits>
class tRegister : public tRecordOf<Traits>::type {
public:
  using tWord = typename Traits::tWord;
  static constexpr bool kReadable = Traits::kReadable;
  static constexpr bool kWritable = Traits::kWritable;
  static constexpr bool kShadowless = Traits::kShadowless;
  static constexpr uint64_t kPulseMask = Traits::kPulseMask;

  // Writes the shadow when dirty or forced.
  void flush(tStatus& status, bool force)
    requires(kWritable && !kShadowless)
  {
    core::flushRecord(*this, access(), kPulseMask, status, force, Map::kSourceFile);
  }

  // Reads the hardware into the shadow.
  void refresh(tStatus& status)
    requires(kReadable && !kShadowless)
  {
    core::refreshRecord(*this, access(), status, Map::kSourceFile);
  }

  // Refreshes (unless the status holds an error) and returns the shadow; a shadowless register
  // returns what the hardware gave (all ones outside the window or after an earlier error).
  tWord readRegister(tStatus& status)
    requires(kReadable)
  {
    return static_cast<tWord>(readBits(0, 64, status));
  }

  // Sets the whole register, then flushes it (shadowless: writes it at once).
  Derived& writeRegister(tWord value, tStatus& status, bool force)
    requires(kWritable)
  {
    writeBits(~uint64_t{0}, 0, false, value, true, status, force);
    return self();
  }

  // Shadow-only access.
  tWord getRegister() const
    requires(!kShadowless)
  {
    return this->shadow;
  }

  Derived& setRegister(tWord value, tStatus& status)
    requires(kWritable && !kShadowless)
  {
    if (status.isNotFatal()) core::setWhole(*this, value, kPulseMask);
    return self();
  }

protected:
  Derived& self() { return static_cast<Derived&>(*this); }

  tTypedAccess<typename Map::tAccessor> access() const {
    return {static_cast<typename Map::tAccessor*>(static_cast<Map*>(this->owner)->regmapTrailer().accessor)};
  }

  uint64_t readBits(uint32_t lowestBit, uint32_t width, tStatus& status)
    requires(kReadable)
  {
    if constexpr (kShadowless) {
      return core::extractField(core::readDirect(*this, access(), Traits::kIs64, status, Map::kSourceFile), lowestBit,
                                width);
    } else {
      core::refreshRecord(*this, access(), status, Map::kSourceFile);
      return core::extractField(this->shadow, lowestBit, width);
    }
  }

  uint64_t getBits(uint32_t lowestBit, uint32_t width) const
    requires(!kShadowless)
  {
    return core::extractField(this->shadow, lowestBit, width);
  }

  void setBits(uint64_t mask, uint32_t lowestBit, bool flag, uint64_t value, tStatus& status)
    requires(kWritable && !kShadowless)
  {
    if (status.isNotFatal()) core::setField(*this, mask, lowestBit, flag, value, kPulseMask);
  }

  void writeBits(uint64_t mask, uint32_t lowestBit, bool flag, uint64_t value, bool whole, tStatus& status, bool force)
    requires(kWritable)
  {
    if (status.isFatal()) return;
    const uint64_t widthMask = Traits::kBits == 64 ? ~uint64_t{0} : (uint64_t{1} << Traits::kBits) - 1;
    if constexpr (kShadowless) {
      const uint64_t word = whole ? (value & widthMask) : core::insertField(0, mask, lowestBit, flag, value);
      core::writeDirect(*this, access(), Traits::kIs64, word, status, Map::kSourceFile);
    } else {
      if (whole) {
        core::setWhole(*this, value, kPulseMask);
      } else {
        core::setField(*this, mask & widthMask, lowestBit, flag, value, kPulseMask);
      }
      core::flushRecord(*this, access(), kPulseMask, status, force, Map::kSourceFile);
    }
  }

  // Typed field helpers the generator calls.
  template <uint32_t Lsb, uint32_t Width, bool Flag>
  Derived& writeField(uint64_t value, tStatus& status, bool force) {
    writeBits(fieldMask(Lsb, Width), Lsb, Flag, value, false, status, force);
    return self();
  }
  template <uint32_t Lsb, uint32_t Width, bool Flag>
  Derived& setField(uint64_t value, tStatus& status) {
    setBits(fieldMask(Lsb, Width), Lsb, Flag, value, status);
    return self();
  }
  template <uint32_t Lsb, uint32_t Width>
  uint64_t readField(tStatus& status) {
    return readBits(Lsb, Width, status);
  }
  template <uint32_t Lsb, uint32_t Width>
  uint64_t getField() const {
    return getBits(Lsb, Width);
  }
};

} // namespace arm
