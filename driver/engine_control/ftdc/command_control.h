// The fine time-to-digital converter's control (element 108 under an engine's Zelk block): its
// enable and reset pulses, a measurement fetched with a bounded wait on its done register, and the
// 48-byte traits record that describes the element.
//
// Callers serialise every use (the requests run under the device's ioctl mutex).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/numeric/fixed_point.h"
#include "register_access/ifw/context.h"

namespace qxftdc {

using tStatus = nQXAPALS100::tStatus;

inline constexpr uint16_t kElementUID = 108;
inline constexpr uint32_t kTimeoutMs = 1000;
inline constexpr uint32_t kTraitsVersion = 1;
inline constexpr char kSourceFile[] = "deps/qxftdc/includes/qxftdc/CommandControl";
inline constexpr char kTraitsSourceFile[] = "deps/qxftdc/includes/qxftdc/FTDCTraits_common";

// The common head of every version of the traits record.
struct FTDCTraitsHeader {
  uint32_t size;
  uint32_t version;
  uint32_t elementVersion;
  uint32_t oldestCompatibleVersion;
};
static_assert(sizeof(FTDCTraitsHeader) == 16);

// Version 1 of the traits record, as the client receives it.
struct FTDCTraits {
  uint32_t size;
  uint32_t version;
  uint32_t elementVersion;
  uint32_t oldestCompatibleVersion;
  uint64_t register9;
  uint32_t register6High;
  uint32_t register6Low;
  uint32_t register7High;
  uint32_t register7Low;
  uint32_t register8High;
  uint32_t register8Low;
};
static_assert(sizeof(FTDCTraits) == 48);
static_assert(offsetof(FTDCTraits, register9) == 16 && offsetof(FTDCTraits, register6High) == 24);
static_assert(offsetof(FTDCTraits, register8Low) == 44);

// Copies the 16 header bytes into destination when it is not null and holds at least 16 bytes,
// whatever the status holds; otherwise -52005.
void copyTraitsHeader(const FTDCTraitsHeader* header, void* destination, uint32_t destinationSize, tStatus& status);

class CommandControl;

// The done register (2): complete when its low 32 bits are 1.
class tMeasurementDone {
public:
  explicit tMeasurementDone(CommandControl* owner) : owner_(owner) {}
  bool readMeasurementDone(tStatus& status);

private:
  CommandControl* owner_;
};

class CommandControl {
public:
  // Checks the element and fills the traits.
  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  virtual ~CommandControl();
  CommandControl(const CommandControl&) = delete;
  CommandControl& operator=(const CommandControl&) = delete;

  virtual void enable(tStatus& status);
  virtual void reset(tStatus& status);
  // Waits up to timeoutMs (at most the longest caller wait) for the measurement; a negative timeout
  // is refused. On failure first and second keep their contents, third is 0 unless its register was
  // read.
  virtual void fetchMeasurement(int32_t timeoutMs, qxfxptype::Number& first, qxfxptype::Number& second,
                                uint64_t& third, tStatus& status);
  virtual void disable(tStatus& status);
  // The caller's buffer must say version 1 and size 48 in its header.
  virtual void queryTraits(void* traits, tStatus& status);

  const FTDCTraits& traits() const { return traits_; }
  const qxfxptype::Configuration& resultFormat() const { return format_; }

private:
  friend class tMeasurementDone;

  uint64_t read(uint64_t offset, tStatus& status);
  void write(uint64_t offset, uint64_t value, tStatus& status);
  void pulse(uint64_t offset, tStatus& status);

  const qxifw::ContextInterface& context_;
  qxifw::InstructionTarget& target_;
  qxfxptype::Configuration format_;
  tMeasurementDone done_;
  FTDCTraits traits_;
};

} // namespace qxftdc
