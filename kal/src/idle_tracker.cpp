// The composite idle tracker: identifiers handed out from a rolling counter that skips 0 and every
// live identifier, each with its holder count and idle flag, under a lock of its own.
#include <cstring>
#include <map>
#include <mutex>

#include "kalsim/idle_tracker.h"
#include "kalsim/kalsim.h"

namespace kalsim::idleTracker {
namespace {

// The status record as it crosses module boundaries: size and code, then, in the extended form,
// the origin of the code.
struct StatusRecord {
  uint64_t size;
  int64_t code;
  char component[10];
  char file[101];
  uint64_t line;
  uint64_t stack[10];
};
constexpr uint64_t kExtendedSize = 216;
static_assert(sizeof(StatusRecord) == kExtendedSize);

constexpr char kComponent[] = "idletrack";
constexpr char kFile[] = "kal/src/idle_tracker";

StatusRecord* recordOf(nQXAPALS100_tStatus* status) { return reinterpret_cast<StatusRecord*>(status); }

bool holdsError(nQXAPALS100_tStatus* status) { return status != nullptr && recordOf(status)->code < 0; }

// The shared rule: an error replaces nothing or a warning; otherwise the first code stays.
void setError(nQXAPALS100_tStatus* status, int64_t code, uint64_t line) {
  if (status == nullptr) return;
  StatusRecord* const record = recordOf(status);
  if (record->code < 0) return;
  record->code = code;
  if (record->size >= kExtendedSize) {
    std::memset(record->component, 0, sizeof(record->component));
    std::memcpy(record->component, kComponent, sizeof(kComponent));
    std::memset(record->file, 0, sizeof(record->file));
    std::memcpy(record->file, kFile, sizeof(kFile));
    record->line = line;
    record->stack[0] = 0;
  }
}

struct Entry {
  uint64_t references;
  bool idle;
};

std::mutex gIdsLock;
std::map<uint32_t, Entry> gIds;
uint32_t gNext = 1;

// The live entry of id, or null with the unknown-identifier code.
Entry* liveEntry(uint32_t id, nQXAPALS100_tStatus* status, uint64_t line) {
  const auto found = gIds.find(id);
  if (found == gIds.end()) {
    setError(status, kCodeUnknownId, line);
    return nullptr;
  }
  return &found->second;
}

} // namespace

std::vector<uint32_t> liveIds() {
  std::lock_guard<std::mutex> guard(gIdsLock);
  std::vector<uint32_t> ids;
  for (const auto& [id, entry] : gIds) ids.push_back(id);
  return ids;
}

uint64_t references(uint32_t id) {
  std::lock_guard<std::mutex> guard(gIdsLock);
  const auto found = gIds.find(id);
  return found == gIds.end() ? 0 : found->second.references;
}

std::optional<bool> idleFlag(uint32_t id) {
  std::lock_guard<std::mutex> guard(gIdsLock);
  const auto found = gIds.find(id);
  if (found == gIds.end()) return std::nullopt;
  return found->second.idle;
}

bool allIdle() {
  std::lock_guard<std::mutex> guard(gIdsLock);
  for (const auto& [id, entry] : gIds) {
    if (!entry.idle) return false;
  }
  return true;
}

void reset() {
  std::lock_guard<std::mutex> guard(gIdsLock);
  gIds.clear();
  gNext = 1;
}

} // namespace kalsim::idleTracker

using namespace kalsim::idleTracker;

extern "C" {

uint32_t rfCompositeIdleTracker_createIdleID(nQXAPALS100_tStatus* status) {
  if (holdsError(status)) return 0;
  if (kalsim::faults::shouldFail(kalsim::FaultPoint::IdleIdCreation)) {
    setError(status, kCodeCreateFailed, __LINE__);
    return 0;
  }
  std::lock_guard<std::mutex> guard(gIdsLock);
  if (gIds.size() == UINT32_MAX) {
    setError(status, kCodeCreateFailed, __LINE__);
    return 0;
  }
  while (gNext == 0 || gIds.count(gNext) != 0) ++gNext;
  const uint32_t id = gNext++;
  gIds.emplace(id, Entry{1, true});
  return id;
}

void rfCompositeIdleTracker_increaseReferenceCount(uint32_t id, nQXAPALS100_tStatus* status) {
  if (holdsError(status)) return;
  std::lock_guard<std::mutex> guard(gIdsLock);
  if (Entry* entry = liveEntry(id, status, __LINE__)) ++entry->references;
}

void rfCompositeIdleTracker_releaseIdleID(uint32_t id, nQXAPALS100_tStatus* status) {
  if (holdsError(status)) return;
  std::lock_guard<std::mutex> guard(gIdsLock);
  Entry* const entry = liveEntry(id, status, __LINE__);
  if (entry != nullptr && --entry->references == 0) gIds.erase(id);
}

void rfCompositeIdleTracker_setStatus(uint32_t id, uint32_t idle, nQXAPALS100_tStatus* status) {
  if (holdsError(status)) return;
  std::lock_guard<std::mutex> guard(gIdsLock);
  if (Entry* entry = liveEntry(id, status, __LINE__)) entry->idle = idle != 0;
}

} // extern "C"
