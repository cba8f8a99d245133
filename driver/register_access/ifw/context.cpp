/*
 * Answers for one element in a tree of contexts. It turns offsets relative to the element into
 * instructions with its subsystem and absolute offset, compares versions, and finds children by
 * UID and instance. Lookups hand out pointers to contexts held in the children_ array, and
 * followPath descends by calling getChild once per path element.
 */
#include "register_access/ifw/context.h"

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/ifw_codes.h"

namespace qxifw {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
constexpr const char kFile[] = "deps/qxifw/includes/qxifw/Context";

} // namespace

// Releases the array of pointers; the child contexts themselves are not destroyed here.
Context::~Context() { nQX9713K000::nQXAPAL000::freeBlock(children_); }

ReadInstruction Context::contextualizeRead(uint64_t offset, tStatus&) const {
  return ReadInstruction{subsystem_, baseOffset_ + offset};
}

WriteInstruction Context::contextualizeWrite(uint64_t offset, uint64_t data, tStatus&) const {
  return WriteInstruction{subsystem_, baseOffset_ + offset, data};
}

ContextInfo Context::getInfo(tStatus&) const { return ContextInfo{UID_, instance_, version_, oldestCompatibleVersion_}; }

void Context::getSubsystemAndOffset(uint8_t* subsystem, uint64_t* offset, tStatus& status) const {
  if (status.isFatal()) return;
  if (subsystem != nullptr) *subsystem = subsystem_;
  if (offset != nullptr) *offset = baseOffset_;
}

void Context::checkVersion(uint16_t softwareVersion, uint16_t softwareOldestCompatibleVersion, bool report,
                           bool* hardwareTooOld, bool* softwareTooOld, tStatus& status) const {
  if (status.isFatal()) return;
  // Without report, an age mismatch shows only in the two flags, so both pointers are then
  // required. With report it goes into the status and either pointer may be null.
  if (!report && (hardwareTooOld == nullptr || softwareTooOld == nullptr)) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return;
  }
  // With hardware version 3 and oldest 2 against software version 5 and oldest 4, 3 < 4 marks the
  // hardware as too old, while 5 < 2 is false.
  const bool hardwareOld = version_ < softwareOldestCompatibleVersion;
  const bool softwareOld = softwareVersion < oldestCompatibleVersion_;
  // The later rule wins: too old (report mode only), then the two inconsistent pairs.
  int64_t code = 0;
  uint64_t line = 0;
  if (report && hardwareOld) {
    code = kStatusElementTooOld;
    line = __LINE__;
  }
  if (report && softwareOld) {
    code = kStatusSoftwareTooOld;
    line = __LINE__;
  }
  // This and the next test run in both modes, because a version below its own oldest compatible
  // one makes the comparison meaningless.
  if (version_ < oldestCompatibleVersion_) {
    code = nQX9713K000::nQXAPAL000::kStatusMalformed;
    line = __LINE__;
  }
  if (softwareVersion < softwareOldestCompatibleVersion) {
    code = nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
    line = __LINE__;
  }
  // The flags are written even when a code is about to be set, but not on the early returns above.
  if (hardwareTooOld != nullptr) *hardwareTooOld = hardwareOld;
  if (softwareTooOld != nullptr) *softwareTooOld = softwareOld;
  if (code != 0) status.setCode(code, kComponentName, kFile, line);
}

const ContextInterface* Context::getChild(uint16_t UID, uint8_t instance, tStatus& status) const {
  if (status.isFatal()) return nullptr;
  for (uint64_t i = 0; i < childCount_; ++i) {
    const Context* const child = children_[i];
    // If two children share UID and instance, the first in the array wins.
    if (child->UID_ == UID && child->instance_ == instance) return child;
  }
  status.setCode(kStatusChildNotFound, kComponentName, kFile, __LINE__);
  return nullptr;
}

void Context::getChildren(uint16_t UID, qxhtl::Vector<const ContextInterface*>& children, tStatus& status) const {
  if (status.isFatal()) return;
  // Old entries are dropped first, so no match leaves an empty list and no error, unlike getChild.
  // A failed push_back ends the loop and keeps the entries added so far.
  children.erase(children.begin(), children.end());
  for (uint64_t i = 0; i < childCount_ && status.isNotFatal(); ++i) {
    if (children_[i]->UID_ == UID) children.push_back(children_[i], status);
  }
}

void Context::getChildren(qxhtl::Vector<const ContextInterface*>& children, tStatus& status) const {
  if (status.isFatal()) return;
  children.erase(children.begin(), children.end());
  for (uint64_t i = 0; i < childCount_ && status.isNotFatal(); ++i) children.push_back(children_[i], status);
}

const ContextInterface* followPath(const ContextInterface* from, const PathElement* path, uint64_t count,
                                   tStatus& status) {
  // A null start gives null without setting an error, and a count of 0 returns the start itself.
  if (status.isFatal() || from == nullptr) return nullptr;
  const ContextInterface* context = from;
  for (uint64_t i = 0; i < count && context != nullptr; ++i) context = context->getChild(path[i].UID, path[i].instance, status);
  return status.isFatal() ? nullptr : context;
}

} // namespace qxifw
