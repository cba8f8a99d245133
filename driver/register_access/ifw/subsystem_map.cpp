/*
 * Reads the directory that the FPGA publishes in subsystem 0 and turns it into one array of linked
 * contexts. The constructor drives it: readDirectory checks signature and format, waits for the
 * ready flag and copies records and elements into temporary arrays, then buildTree flattens them
 * into one list and links each context to its children. The temporary arrays are freed before the
 * constructor returns, since the contexts hold copies of the values. A failed status makes each
 * stage return early, and the constructor then drops whatever was built.
 */
#include "register_access/ifw/subsystem_map.h"

#include <new>

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/ifw_codes.h"
#include "platform/numeric/version.h"
#include "platform/time/timeout.h"
#include "qxkal/kal.h"

namespace qxifw {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
namespace apal = nQX9713K000::nQXAPAL000;
constexpr const char kFile[] = "deps/qxifw/includes/qxifw/SubsystemMap";

// Allocates count objects of size bytes, refusing a size that overflows.
void* allocateArray(uint64_t count, uint64_t size, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (count != 0 && count > SIZE_MAX / size) {
    status.setCode(apal::kStatusMemoryFull, kComponentName, kFile, __LINE__);
    return nullptr;
  }
  return apal::allocateWithStatus(static_cast<size_t>(count * size), status);
}

ReadInstruction directoryRead(uint64_t address) { return ReadInstruction{0, address}; }

// A failed read yields 0, which a register may also hold, so callers must look at the status
// before relying on a 0.
uint64_t readRegister(InstructionTarget& target, uint64_t address, tStatus& status) {
  uint64_t value = 0;
  target.read(directoryRead(address), value, status, SubsystemMap::kInstructionTimeoutMs);
  return value;
}

// Waits for the FPGA's acknowledgement, so a record or element is selected before the reads that
// depend on the selection go out.
void writeRegister(InstructionTarget& target, uint64_t address, uint64_t value, tStatus& status) {
  target.write(WriteInstruction{0, address, value}, true, status, SubsystemMap::kInstructionTimeoutMs);
}

} // namespace

SubsystemMap::SubsystemMap(InstructionTarget& target, tStatus& status) {
  Record* records = nullptr;
  uint64_t recordCount = 0;
  readDirectory(target, records, recordCount, status);
  buildTree(records, recordCount, status);
  // A failed readDirectory can leave records partly filled, so the cleanup depends on the pointer
  // and not on the status.
  if (records != nullptr) {
    for (uint64_t k = 0; k < recordCount; ++k) apal::freeBlock(records[k].elements);
    apal::freeBlock(records);
  }
  if (status.isFatal()) destroyContexts();
}

SubsystemMap::~SubsystemMap() { destroyContexts(); }

// The contexts were built with placement new in a raw block, so each destructor is called by hand
// before the block is freed. Clearing both fields lets this run again, as it does when a map whose
// construction ended in an error is destroyed.
void SubsystemMap::destroyContexts() {
  if (contexts_ != nullptr) {
    for (uint64_t i = contextCount_; i > 0; --i) contexts_[i - 1].~Context();
    apal::freeBlock(contexts_);
  }
  contexts_ = nullptr;
  contextCount_ = 0;
}

void SubsystemMap::readDirectory(InstructionTarget& target, Record*& records, uint64_t& recordCount, tStatus& status) {
  if (status.isFatal()) return;
  if (readRegister(target, kSignatureAddress, status) != kSignature) {
    status.setCode(kStatusBadDirectorySignature, kComponentName, kFile, __LINE__);
    return;
  }

  const uint64_t format = readRegister(target, kFormatAddress, status);
  if (status.isFatal()) return;
  // Bits 0-31 the directory's format version, bits 32-63 the oldest format it is compatible with.
  const apal::tVersionCompatibility compatibility(kFormatVersion, kFormatOldestCompatibleVersion,
                                                  static_cast<uint32_t>(format), static_cast<uint32_t>(format >> 32),
                                                  static_cast<int32_t>(kStatusHardwareTooOld),
                                                  static_cast<int32_t>(kStatusDriverTooOld), 0,
                                                  static_cast<int32_t>(apal::kStatusHardwareFault));
  if (compatibility.getStatus() != 0) {
    status.setCode(compatibility.getStatus(), kComponentName, kFile, __LINE__);
    return;
  }

  const uint64_t count = readRegister(target, kRecordCountAddress, status);
  if (status.isFatal()) return;
  if (count < 1 || count > 255) {
    status.setCode(apal::kStatusMalformed, kComponentName, kFile, __LINE__);
    return;
  }
  records = static_cast<Record*>(allocateArray(count, sizeof(Record), status));
  if (records == nullptr) return;
  // Null elements and zero counts go in before recordCount is set, so the constructor's cleanup
  // loop never meets an uninitialised pointer when a later step fails.
  for (uint64_t k = 0; k < count; ++k) records[k] = Record{0, 0, nullptr};
  recordCount = count;

  // From here on a failure no longer returns directly but falls through to the release write at
  // the end.
  waitForReady(target, status);

  uint64_t elementsSoFar = 0;
  for (uint64_t k = 0; k < count && status.isNotFatal(); ++k) {
    Record& record = records[k];
    writeRegister(target, kRecordSelectAddress, k, status);
    const ReadInstruction recordReads[2] = {directoryRead(kRecordSubsystemAddress), directoryRead(kRecordElementCountAddress)};
    uint64_t recordValues[2] = {0, 0};
    target.readMany(recordReads, 2, recordValues, status, kInstructionTimeoutMs);
    if (status.isFatal()) break;
    record.subsystem = static_cast<uint8_t>(recordValues[0]);
    // elementsSoFar never exceeds kMaxElements, so the subtraction cannot wrap. With 65000
    // elements taken, 535 remain and a count of 536 is refused.
    if (recordValues[1] > kMaxElements - elementsSoFar) {
      status.setCode(apal::kStatusMalformed, kComponentName, kFile, __LINE__);
      break;
    }
    elementsSoFar += recordValues[1];
    record.elements = static_cast<Element*>(allocateArray(recordValues[1], sizeof(Element), status));
    if (status.isFatal()) break;
    record.elementCount = recordValues[1];
    for (uint64_t i = 0; i < record.elementCount && status.isNotFatal(); ++i) {
      writeRegister(target, kElementSelectAddress, i, status);
      const ReadInstruction elementReads[6] = {
          directoryRead(kElementUIDAddress),      directoryRead(kElementVersionAddress),
          directoryRead(kElementOldestCompatibleAddress), directoryRead(kElementInstanceAddress),
          directoryRead(kElementChildCountAddress), directoryRead(kElementBaseOffsetAddress)};
      uint64_t values[6] = {0, 0, 0, 0, 0, 0};
      target.readMany(elementReads, 6, values, status, kInstructionTimeoutMs);
      record.elements[i] = Element{static_cast<uint16_t>(values[0]), static_cast<uint16_t>(values[1]),
                                   static_cast<uint16_t>(values[2]), static_cast<uint8_t>(values[3]),
                                   static_cast<uint8_t>(values[4]), values[5]};
    }
  }

  // The directory is released even after a failure; a failure of that write is reported too.
  tStatus releaseStatus;
  // A fresh status is needed because a target does nothing when the one it gets already holds an
  // error.
  writeRegister(target, kReadyAddress, 0, releaseStatus);
  status.merge(releaseStatus);
}

void SubsystemMap::waitForReady(InstructionTarget& target, tStatus& status) {
  if (status.isFatal()) return;
  const apal::tTimeout<apal::tTimeWasterSpin, apal::tTimebaseEfficient> deadline(kReadyTimeoutMs,
                                                                                 nQXAPAL200_kTimeUnitMilliseconds, true);
  for (;;) {
    // The deadline is sampled before the read, so the register gets one more look after time has
    // run out. A flag that rose while this thread was off the processor still counts as ready.
    const bool timeLeft = !deadline.hasExpired();
    if (readRegister(target, kReadyAddress, status) == 1) return;
    if (status.isFatal()) return;
    nQXKAL200_yield();
    if (!timeLeft) {
      status.setCode(kStatusDirectoryNotReady, kComponentName, kFile, __LINE__);
      return;
    }
  }
}

// Relies on the elements being listed depth first, each parent directly followed by its
// descendants; the child counts alone then define the tree.
void SubsystemMap::buildTree(Record* records, uint64_t recordCount, tStatus& status) {
  if (status.isFatal()) return;

  // Order the records by subsystem number.
  Record** ordered = static_cast<Record**>(allocateArray(recordCount, sizeof(Record*), status));
  if (ordered == nullptr) return;
  for (uint64_t k = 0; k < recordCount; ++k) ordered[k] = &records[k];
  uint64_t placed = 0;
  // Swaps the records of each subsystem number to the front in turn and stops once at most one is
  // left, which must be the highest. Subsystems 3, 0, 1 become 0, 3, 1 and then 0, 1, 3. Records
  // with equal numbers end up adjacent but may change places.
  for (uint32_t number = 0; number <= 255 && recordCount - placed > 1; ++number) {
    for (uint64_t j = placed; j < recordCount; ++j) {
      if (ordered[j]->subsystem != number) continue;
      Record* const swap = ordered[placed];
      ordered[placed] = ordered[j];
      ordered[j] = swap;
      ++placed;
    }
  }

  struct FlatElement {
    const Element* element;
    uint8_t subsystem;
    uint64_t childCount;
  };
  uint64_t total = 0;
  for (uint64_t k = 0; k < recordCount; ++k) total += ordered[k]->elementCount;
  if (total == 0) {
    status.setCode(apal::kStatusMalformed, kComponentName, kFile, __LINE__);
    apal::freeBlock(ordered);
    return;
  }
  FlatElement* flat = static_cast<FlatElement*>(allocateArray(total, sizeof(FlatElement), status));
  if (flat == nullptr) {
    apal::freeBlock(ordered);
    return;
  }
  uint64_t childSum = 0;
  {
    uint64_t i = 0;
    for (uint64_t k = 0; k < recordCount; ++k) {
      for (uint64_t e = 0; e < ordered[k]->elementCount; ++e) {
        const Element& element = ordered[k]->elements[e];
        flat[i++] = FlatElement{&element, ordered[k]->subsystem, element.childCount};
        childSum += element.childCount;
      }
    }
  }
  apal::freeBlock(ordered);

  // Every element that is nobody's child (the root apart) becomes a child of the root. The root's
  // count must stay within the 8 bits the directory carries.
  if (childSum >= total || flat[0].childCount + (total - 1 - childSum) > 255) {
    status.setCode(apal::kStatusMalformed, kComponentName, kFile, __LINE__);
    apal::freeBlock(flat);
    return;
  }
  // A tree of total elements has total - 1 child links, and the check above keeps this difference
  // from wrapping. With counts 1, 0 and 0, childSum is 1 and one element has no parent, so the
  // root goes from 1 child to 2.
  flat[0].childCount += total - 1 - childSum;

  destroyContexts();
  Context* contexts = static_cast<Context*>(allocateArray(total, sizeof(Context), status));
  if (contexts == nullptr) {
    apal::freeBlock(flat);
    return;
  }
  // All contexts exist before linking because children point forward into this array. Storing it
  // in contexts_ at once lets destroyContexts clean up if linking fails.
  for (uint64_t i = 0; i < total; ++i) ::new (&contexts[i]) Context();
  contexts_ = contexts;
  contextCount_ = total;

  for (uint64_t i = 0; i < total && status.isNotFatal(); ++i) {
    const uint64_t childCount = flat[i].childCount;
    Context** children = nullptr;
    if (childCount != 0) {
      children = static_cast<Context**>(allocateArray(childCount, sizeof(Context*), status));
      if (children == nullptr) break;
      uint64_t found = 0;
      uint64_t skip = 0;
      // skip counts the known elements still to be passed inside the last child's subtree; at 0
      // the next element is a direct child. With child counts 2, 1, 0, 0 seen from the root,
      // element 1 is a child and sets skip to 1, element 2 brings it back to 0, and element 3 is
      // the second child.
      for (uint64_t k = i + 1; found < childCount; ++k) {
        if (k >= total) {
          status.setCode(apal::kStatusMalformed, kComponentName, kFile, __LINE__);
          break;
        }
        if (skip == 0) {
          children[found++] = &contexts[k];
          skip = flat[k].childCount;
        } else {
          skip = skip - 1 + flat[k].childCount;
        }
      }
      // This array is not yet attached to a context, so destroyContexts would not reach it.
      if (status.isFatal()) {
        apal::freeBlock(children);
        break;
      }
    }
    Context& context = contexts[i];
    const Element& element = *flat[i].element;
    context.subsystem_ = flat[i].subsystem;
    context.baseOffset_ = element.baseOffset;
    context.UID_ = element.UID;
    context.instance_ = element.instance;
    context.version_ = element.version;
    context.oldestCompatibleVersion_ = element.oldestCompatibleVersion;
    context.children_ = children;
    context.childCount_ = childCount;
  }
  apal::freeBlock(flat);
}

const ContextInterface* SubsystemMap::getContext(uint32_t index, tStatus& status) const {
  if (status.isFatal()) return nullptr;
  if (index >= contextCount_) {
    status.setCode(apal::kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return nullptr;
  }
  return &contexts_[index];
}

uint64_t SubsystemMap::getContextIndex(const ContextInterface* context, tStatus& status) const {
  if (status.isFatal()) return 0;
  // Compares addresses one by one, so a pointer from another map is refused rather than turned
  // into a bogus index. Null skips the loop and is refused too.
  for (uint64_t i = 0; context != nullptr && i < contextCount_; ++i) {
    if (&contexts_[i] == context) return i;
  }
  status.setCode(apal::kStatusInvalidParameter, kComponentName, kFile, __LINE__);
  return 0;
}

} // namespace qxifw
