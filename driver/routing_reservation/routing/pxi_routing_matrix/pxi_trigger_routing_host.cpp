/*
 * Checks the identity and version of the routing matrix block, then writes its routing registers
 * in the order the enable bit needs. Discovery runs in the constructor and keeps its errors in
 * hostStatus_, which programRoute merges into the caller's status before it touches a register.
 * setExpectedVersion has to follow construction, since programRoute refuses to write until it was
 * called. The routing engine comes in through PxiRouteProgrammer::write, which forwards to the
 * host. With caching on, the current values of some routing registers come from memory instead of
 * a register read.
 */
#include "routing_reservation/routing/pxi_routing_matrix/pxi_trigger_routing_host.h"

#include "platform/numeric/version.h"
#include "platform/status/status_codes.h"

namespace qxpxiroutingmatrix {
namespace {

using namespace nQX9713K000::nQXAPAL000;

constexpr char kHostFile[] = "deps/qxpxiroutingmatrix_regmap/includes/qxpxiroutingmatrix/PxiTriggerRoutingHost";
constexpr char kProgrammerFile[] = "deps/qxpxiroutingmatrix_regmap/includes/qxpxiroutingmatrix/PxiRouteProgrammer";

constexpr uint32_t kEnableBit = 0x80000000u;
constexpr uint32_t kRouteCacheA = 512;
constexpr uint32_t kRouteCacheB = 768;
constexpr uint32_t kFirstSequenced = 512; // registers 512 to 1023 carry the enable bit
constexpr uint32_t kLastSequenced = 1023;
// Highest accepted count per line group, inclusive: a first count of 46 passes discovery and 47
// fails it.
constexpr uint32_t kLineLimits[4] = {46, 32, 32, 32};
// The software's version pair of the element check.
constexpr uint16_t kSoftwareVersion = 4;
constexpr uint16_t kSoftwareOldestCompatibleVersion = 3;

} // namespace

const RoutingMatrixVersion expectedRoutingMatrixVersion = {1, 1, 1};

// map_ is built on the address of accessor_, so accessor_ must stay declared before map_ in the
// class.
PxiTriggerRoutingHost::PxiTriggerRoutingHost(qxifw::InstructionTarget& target, const qxifw::ContextInterface& context,
                                             bool cacheRoutes, tStatus& status)
    : context_(context), accessor_(target, context, true), map_(&accessor_, 0, 0, 0xFFFFFFFFu),
      cacheRoutes_(cacheRoutes), routeCacheA_(), routeCacheB_(), lineCounts_(), elementVersion_(0),
      elementOldestCompatibleVersion_(0), majorVersion_(0), version_(0), oldestCompatibleVersion_(0), expected_(),
      expectedVersionSet_(false), hostStatus_() {
  if (status.isNotFatal()) discover();
}

void PxiTriggerRoutingHost::fail(int64_t code, uint64_t line) { hostStatus_.setCode(code, kComponentName, kHostFile, line); }

// Works on hostStatus_ throughout and returns at the first fatal error, so the fields behind that
// point keep the zeros from the constructor.
void PxiTriggerRoutingHost::discover() {
  tStatus& status = hostStatus_;
  const qxifw::ContextInfo info = context_.getInfo(status);
  if (status.isFatal()) return;
  if (info.UID != kRoutingMatrixUID) fail(kStatusMalformed, __LINE__); // the element check goes on
  elementVersion_ = info.version;
  elementOldestCompatibleVersion_ = info.oldestCompatibleVersion;
  if (status.isFatal()) return;

  bool hardwareTooOld = false;
  bool softwareTooOld = false;
  context_.checkVersion(kSoftwareVersion, kSoftwareOldestCompatibleVersion, false, &hardwareTooOld, &softwareTooOld,
                        status);
  if (hardwareTooOld) {
    fail(kStatusBlockTooOld, __LINE__);
  } else if (softwareTooOld) {
    fail(kStatusDriverTooOldForBlock, __LINE__);
  }
  if (status.isFatal()) return;

  lineCounts_[0] = map_.lineCountA.readCount(status);
  lineCounts_[1] = map_.lineCountB.readCount(status);
  lineCounts_[2] = map_.lineCountC.readCount(status);
  if (status.isFatal()) return;
  // The fourth line count and the three version registers are read only from element version 4 on.
  // For an older block they stay 0, and checkVersion later compares those zeros with the expected
  // version.
  if (elementVersion_ >= 4) {
    lineCounts_[3] = map_.lineCountD.readCount(status);
    version_ = map_.version.readVersion(status);
    oldestCompatibleVersion_ = map_.oldestCompatibleVersion.readVersion(status);
    majorVersion_ = map_.majorVersion.readVersion(status);
    if (status.isFatal()) return;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    if (lineCounts_[i] > kLineLimits[i]) {
      fail(kStatusLineCountOutOfRange, __LINE__);
      return;
    }
  }
  // The cache starts from what the block holds: a host built again over an FPGA that did not
  // reload (a programming that loaded nothing) finds the routes of before still there.
  if (cacheRoutes_) {
    for (uint32_t i = 0; i < kCacheEntries && status.isNotFatal(); ++i) {
      routeCacheA_[i] = accessor_.read32(kRouteCacheA + i, status);
      routeCacheB_[i] = accessor_.read32(kRouteCacheB + i, status);
    }
  }
}

// The flag is set even when the check fails; the failure is kept in hostStatus_ and stops
// programRoute from there.
void PxiTriggerRoutingHost::setExpectedVersion(const RoutingMatrixVersion& expected) {
  expected_ = expected;
  expectedVersionSet_ = true;
  checkVersion();
}

// After a fatal discovery error the version fields may not have been read, so comparing them would
// tell nothing.
void PxiTriggerRoutingHost::checkVersion() {
  if (hostStatus_.isFatal()) return;
  if (majorVersion_ != expected_.majorVersion) fail(kStatusVersionMismatch, __LINE__);
  const tVersionCompatibility compatibility(expected_.version, expected_.oldestCompatibleVersion, version_,
                                            oldestCompatibleVersion_, static_cast<int32_t>(kStatusBlockOlderThanExpected),
                                            static_cast<int32_t>(kStatusDriverTooOld),
                                            static_cast<int32_t>(kStatusInvalidParameter),
                                            static_cast<int32_t>(kStatusHardwareFault));
  // A major-version failure stays: the first error wins.
  if (compatibility.getStatus() != 0) fail(compatibility.getStatus(), __LINE__);
}

// A register outside 512 to 1023 is written as given. Inside that range the current value decides
// the order: going from 0 to 0x80000005 writes 5 and then 0x80000005, while going from 0x80000005
// to 3 writes 5 and then 3.
void PxiTriggerRoutingHost::programRoute(uint32_t reg, uint32_t value, tStatus& status) {
  status.merge(hostStatus_);
  if (status.isFatal()) return;
  if (!expectedVersionSet_) {
    status.setCode(kStatusVersionMismatch, kComponentName, kHostFile, __LINE__);
    return;
  }
  if (reg > kHighestRegister) {
    status.setCode(kStatusRegisterOutOfRange, kComponentName, kHostFile, __LINE__);
    return;
  }
  if (reg < kFirstSequenced || reg > kLastSequenced) {
    accessor_.write32(reg, value, status);
  } else {
    // Only the first 32 registers of each half have a cache entry; the rest are read from the block.
    uint32_t* cached = nullptr;
    // The unsigned difference picks the entry: register 543 gives 31 and is cached, 544 gives 32
    // and is not. In the other half, 799 is the last cached register.
    if (cacheRoutes_ && reg - kRouteCacheA < kCacheEntries) cached = &routeCacheA_[reg - kRouteCacheA];
    if (cacheRoutes_ && reg >= kRouteCacheB && reg - kRouteCacheB < kCacheEntries) cached = &routeCacheB_[reg - kRouteCacheB];
    const uint32_t current = cached != nullptr ? *cached : accessor_.read32(reg, status);
    if (status.isFatal()) return;
    const bool enabled = (current & kEnableBit) != 0;
    const bool enabling = (value & kEnableBit) != 0;
    // With the enable bit unchanged a single write is enough, and none is made when the block
    // already has the value.
    if (enabled == enabling) {
      if (value != current) accessor_.write32(reg, value, status);
    } else if (enabling) {
      // The selector first, then the enable bit.
      accessor_.write32(reg, value & ~kEnableBit, status);
      accessor_.write32(reg, value, status);
      if (status.isFatal()) return;
    } else {
      // The enable bit off first, then the new selector.
      accessor_.write32(reg, current & ~kEnableBit, status);
      if (status.isFatal()) return;
      accessor_.write32(reg, value, status);
    }
    if (cached != nullptr) *cached = value;
  }
  // The readback is refreshed after each call that ends without a fatal error, even when the value
  // was already there and nothing was written.
  if (status.isNotFatal()) map_.routeReadback.refresh(status);
}

// The host is not deleted here; it belongs to whoever created it and must outlive the programmer's
// writes.
PxiRouteProgrammer::~PxiRouteProgrammer() {}

// An error already in status suppresses the write. A null host is accepted at construction and is
// reported only here, as kStatusNoHost.
void PxiRouteProgrammer::write(uint32_t resourceIndex, uint32_t reg, uint32_t value, tStatus& status) {
  (void)resourceIndex;
  if (status.isFatal()) return;
  if (host_ == nullptr) {
    status.setCode(kStatusNoHost, kComponentName, kProgrammerFile, __LINE__);
    return;
  }
  host_->programRoute(reg, value, status);
}

} // namespace qxpxiroutingmatrix
