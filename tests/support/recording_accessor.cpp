/*
 * Keeps an in-memory word store and an ordered log of accesses, which a test compares with the
 * accesses it expects. A read or write that arrives with a fatal status is only counted. Any other
 * is cut to its width, logged, and failed if the nth-call trigger or its address says so. Failures
 * leave the store as it was.
 */
#include "support/recording_accessor.h"

#include <cstdio>

namespace qxtest {

namespace {

uint64_t widthMask(Access::Kind kind) {
  switch (kind) {
  case Access::Read8: case Access::Write8: return 0xFF;
  case Access::Read16: case Access::Write16: return 0xFFFF;
  case Access::Read32: case Access::Write32: return 0xFFFFFFFFu;
  default: return ~uint64_t{0};
  }
}

} // namespace

std::string describe(const Access& access) {
  // Indexed by Access::Kind, so the names must stay in the order of that enum.
  static const char* const kNames[] = {"read8", "read16", "read32", "read64", "write8", "write16", "write32", "write64"};
  char text[96];
  std::snprintf(text, sizeof text, "%s(0x%X, 0x%llX)", kNames[access.kind], access.address,
                static_cast<unsigned long long>(access.value));
  return text;
}

std::string describe(const std::vector<Access>& accesses) {
  std::string text = "[";
  for (size_t i = 0; i < accesses.size(); ++i) {
    if (i != 0) text += ", ";
    text += describe(accesses[i]);
  }
  return text + "]";
}

RecordingAccessor::~RecordingAccessor() {}

uint64_t RecordingCore::peek(uint32_t address) const {
  auto found = store_.find(address);
  return found == store_.end() ? 0 : found->second;
}

std::vector<Access> RecordingCore::writes() const {
  std::vector<Access> result;
  for (const Access& access : log_) {
    if (access.isWrite()) result.push_back(access);
  }
  return result;
}

std::vector<Access> RecordingCore::reads() const {
  std::vector<Access> result;
  for (const Access& access : log_) {
    if (!access.isWrite()) result.push_back(access);
  }
  return result;
}

void RecordingCore::clearFailures() {
  failingAddresses_.clear();
  failNth_ = 0;
}

// The countdown moves on every call that gets here, whatever the address: after failNth(2) one
// access passes and the next fails. Its code wins over the address's own.
bool RecordingCore::failing(uint32_t address, nQXAPALS100::tStatus& status) {
  int64_t code = 0;
  if (failNth_ != 0 && --failNth_ == 0) code = failNthCode_;
  auto found = failingAddresses_.find(address);
  if (code == 0 && found != failingAddresses_.end()) code = found->second;
  if (code == 0) return false;
  status.setCode(code, "qxtest", "tests/support/recording_accessor", __LINE__);
  return true;
}

uint64_t RecordingCore::read(Access::Kind kind, uint32_t address, nQXAPALS100::tStatus& status) {
  const uint64_t mask = widthMask(kind);
  if (status.isFatal()) {
    // Not logged; the caller gets all ones of the width, where a failed read gives 0.
    ++callsWithError_;
    return mask;
  }
  if (failing(address, status)) {
    log_.push_back({kind, address, 0});
    return 0;
  }
  const uint64_t value = peek(address) & mask;
  log_.push_back({kind, address, value});
  return value;
}

void RecordingCore::write(Access::Kind kind, uint32_t address, uint64_t value, nQXAPALS100::tStatus& status) {
  if (status.isFatal()) {
    ++callsWithError_;
    return;
  }
  value &= widthMask(kind);
  // Logged ahead of the failure check, so a failed write still shows.
  log_.push_back({kind, address, value});
  if (failing(address, status)) return;
  // Replaces the whole entry: a 64-bit write at 0x10 is not seen at 0x14.
  store_[address] = value;
}

} // namespace qxtest
