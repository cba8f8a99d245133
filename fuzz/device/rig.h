// The rig: the driver loaded once, the simulated board and the device over it (added, removed,
// restarted, brought back running), the stale session of each interface opened before a restart,
// what the harness knows of each operation of the catalog, and the run's budget of costly work.
// It uses only the catalog (catalog.h), the counts (report.h) and the watchdog (threads.h).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "board/board.h"
#include "catalog.h"
#include "device_core/device.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "platform/device/device_core.h"
#include "qxclient/catalog.h"
#include "report.h"
#include "threads.h"

namespace qxdevfuzz {

// QX_DEVICE_FUZZ_COSTLY_EVERY=N: at most one input in N runs a costly action or a marked costly
// request.
inline uint64_t costlyEvery = qxfuzz::environmentNumber("QX_DEVICE_FUZZ_COSTLY_EVERY", 0);
inline const bool costlyRequestsLimited = costlyEvery != 0;
inline uint64_t costlyInputs = 0;

// The run's budget lets this input cost (once it has, for the rest of the input).
inline bool budgetAllows(int& costlyThisInput) {
  if (costlyThisInput == 0 && costlyEvery != 0) {
    if (costlyInputs * costlyEvery > inputs) return false;
    ++costlyInputs;
  }
  ++costlyThisInput;
  return true;
}

// The heap and the bus registrations with the driver loaded and no device added.
struct Footprint {
  uint64_t heap, nodes, workers, interfaces, properties, mappings;
  static Footprint now() {
    return {kalsim::heap::outstandingBlocks(), kalsim::bus::liveNodes(), kalsim::bus::workerThreads(),
            kalsim::user::interfaces().size(), kalsim::user::properties().size(), kalsim::pci::liveKernelMappings()};
  }
};

class Rig {
public:
  static constexpr size_t kInterfaces = 3;
  // A session of each interface for each of the input's three clients.
  static constexpr size_t kClients = 3;
  static constexpr size_t kFiles = kInputFiles;
  static_assert(kClients * kInterfaces == kFiles);

  // Removes the device and checks that the heap and the bus registrations are where they were
  // before it was added; false (with the difference on stderr) when not.
  bool removeAndCheck();

  std::vector<Known> known;

protected:
  void add();
  // Stops and starts the device as a reprogramming does: every open session goes stale.
  void restart();
  // Back to running and clean at the end of a lifecycle input; after an injected failure, by the
  // device's removal and addition when nothing else brings it back.
  void restore(bool injected);
  bool clean();
  bool paused() const { return device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused; }
  // What the harness knows of each operation of the catalog (known).
  void load();
  size_t find(const char* name) const;
  static int32_t offsetOf(const qxclient::OperationRecord& record, const char* name, uint16_t* size) {
    const qxclient::Catalog& catalog = qxclient::operationsCatalog;
    for (uint32_t index = 0; index < record.fieldCount; ++index) {
      const qxclient::FieldRecord& field = catalog.fields[record.firstField + index];
      if (!field.response && std::strcmp(field.name, name) == 0) {
        if (size != nullptr) *size = field.size;
        return field.offset;
      }
    }
    return -1;
  }

  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  nQX9713K000::tDeviceRfVyr* device = nullptr;
  // The heap a sequence input must leave behind (sequence.h); a lifecycle input sets it anew.
  uint64_t heapBaseline = 0;
  kalsim::user::File stale[kInterfaces];
  Footprint loaded{};
  // Removals of the device: what was seen registered before one is forgotten (judges.h).
  uint64_t removals = 0;
};

} // namespace qxdevfuzz
