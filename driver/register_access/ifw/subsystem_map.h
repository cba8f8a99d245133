// The FPGA's subsystem directory (published in subsystem 0), read once into a tree of contexts.
#pragma once

#include <stdint.h>

#include "register_access/ifw/context.h"

namespace qxifw {

class SubsystemMap {
public:
  // The directory's registers in subsystem 0.
  enum : uint64_t {
    kSignatureAddress = 0,
    kFormatAddress = 1,
    kRecordCountAddress = 2,
    kReadyAddress = 3,
    kRecordSelectAddress = 4,
    kRecordSubsystemAddress = 5,
    kRecordElementCountAddress = 6,
    kElementSelectAddress = 7,
    kElementUIDAddress = 8,
    kElementVersionAddress = 9,
    kElementOldestCompatibleAddress = 10,
    kElementInstanceAddress = 11,
    kElementChildCountAddress = 12,
    kElementBaseOffsetAddress = 13,
  };
  static constexpr uint64_t kSignature = 0x6EA04;
  static constexpr uint32_t kFormatVersion = 2;
  static constexpr uint32_t kFormatOldestCompatibleVersion = 2;
  static constexpr uint32_t kInstructionTimeoutMs = 1000;
  static constexpr uint32_t kReadyTimeoutMs = 5000;
  // The most elements the driver takes from a directory, over all its records. The directory gives
  // each record's count as a full 64-bit register; a count beyond this (a bus that reads all ones,
  // for one) is refused with -52003 before it sizes an allocation or the reads of the elements.
  static constexpr uint64_t kMaxElements = 0xFFFF;

  // Reads the directory through the target and builds the tree. On failure the status holds the
  // first error and the map holds no context.
  SubsystemMap(InstructionTarget& target, tStatus& status);
  virtual ~SubsystemMap();
  SubsystemMap(const SubsystemMap&) = delete;
  SubsystemMap& operator=(const SubsystemMap&) = delete;

  // Context index (0 is the root), or null with -52005 when the index is not below the count.
  virtual const ContextInterface* getContext(uint32_t index, tStatus& status) const;
  // The index of one of this map's contexts, or 0 with -52005.
  virtual uint64_t getContextIndex(const ContextInterface* context, tStatus& status) const;

  uint64_t getContextCount() const { return contextCount_; }

private:
  struct Element {
    uint16_t UID;
    uint16_t version;
    uint16_t oldestCompatibleVersion;
    uint8_t instance;
    uint8_t childCount;
    uint64_t baseOffset;
  };
  struct Record {
    uint8_t subsystem;
    uint64_t elementCount;
    Element* elements;
  };

  void readDirectory(InstructionTarget& target, Record*& records, uint64_t& recordCount, tStatus& status);
  void waitForReady(InstructionTarget& target, tStatus& status);
  void buildTree(Record* records, uint64_t recordCount, tStatus& status);
  void destroyContexts();

  Context* contexts_ = nullptr;
  uint64_t contextCount_ = 0;
};

} // namespace qxifw
