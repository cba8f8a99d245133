// The nodes of the FPGA's subsystem tree: one element each, with its subsystem, base offset and
// versions, turning element-relative offsets into instructions.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "register_access/ifw/instruction_target.h"

namespace qxifw {

// What getInfo returns; packs into one word as UID bits 0-15, instance 16-23, version 32-47 and
// oldest compatible version 48-63.
struct ContextInfo {
  uint16_t UID;
  uint8_t instance;
  uint16_t version;
  uint16_t oldestCompatibleVersion;

  constexpr uint64_t pack() const {
    return static_cast<uint64_t>(UID) | (static_cast<uint64_t>(instance) << 16) |
           (static_cast<uint64_t>(version) << 32) | (static_cast<uint64_t>(oldestCompatibleVersion) << 48);
  }
  static constexpr ContextInfo unpack(uint64_t word) {
    return ContextInfo{static_cast<uint16_t>(word), static_cast<uint8_t>(word >> 16), static_cast<uint16_t>(word >> 32),
                       static_cast<uint16_t>(word >> 48)};
  }
};


class ContextInterface {
public:
  virtual ~ContextInterface() = default;
  virtual ReadInstruction contextualizeRead(uint64_t offset, tStatus& status) const = 0;
  virtual WriteInstruction contextualizeWrite(uint64_t offset, uint64_t data, tStatus& status) const = 0;
  virtual ContextInfo getInfo(tStatus& status) const = 0;
  // Stores the subsystem and base offset through whichever pointer is not null.
  virtual void getSubsystemAndOffset(uint8_t* subsystem, uint64_t* offset, tStatus& status) const = 0;
  // Compares the software's version pair with the element's.
  virtual void checkVersion(uint16_t softwareVersion, uint16_t softwareOldestCompatibleVersion, bool report,
                            bool* hardwareTooOld, bool* softwareTooOld, tStatus& status) const = 0;
  // The first child with that type and instance, or null with -1074101883.
  virtual const ContextInterface* getChild(uint16_t UID, uint8_t instance, tStatus& status) const = 0;
  // Empties children, then appends every child of that type, in child order.
  virtual void getChildren(uint16_t UID, qxhtl::Vector<const ContextInterface*>& children, tStatus& status) const = 0;
  // Empties children, then appends all children in child order.
  virtual void getChildren(qxhtl::Vector<const ContextInterface*>& children, tStatus& status) const = 0;
};

class SubsystemMap;

class Context final : public ContextInterface {
public:
  Context() = default;
  ~Context() override;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  ReadInstruction contextualizeRead(uint64_t offset, tStatus& status) const override;
  WriteInstruction contextualizeWrite(uint64_t offset, uint64_t data, tStatus& status) const override;
  ContextInfo getInfo(tStatus& status) const override;
  void getSubsystemAndOffset(uint8_t* subsystem, uint64_t* offset, tStatus& status) const override;
  void checkVersion(uint16_t softwareVersion, uint16_t softwareOldestCompatibleVersion, bool report,
                    bool* hardwareTooOld, bool* softwareTooOld, tStatus& status) const override;
  const ContextInterface* getChild(uint16_t UID, uint8_t instance, tStatus& status) const override;
  void getChildren(uint16_t UID, qxhtl::Vector<const ContextInterface*>& children, tStatus& status) const override;
  void getChildren(qxhtl::Vector<const ContextInterface*>& children, tStatus& status) const override;

private:
  friend class SubsystemMap;

  uint8_t subsystem_ = 0;
  uint64_t baseOffset_ = 0;
  uint16_t UID_ = 0;
  uint8_t instance_ = 0;
  uint16_t version_ = 0;
  uint16_t oldestCompatibleVersion_ = 0;
  Context** children_ = nullptr; // owned array; the contexts belong to the subsystem map
  uint64_t childCount_ = 0;
};

// Walks a path from a context: getChild for each element in order. The first failed step ends the
// walk with its status and null.
const ContextInterface* followPath(const ContextInterface* from, const PathElement* path, uint64_t count,
                                   tStatus& status);

} // namespace qxifw
