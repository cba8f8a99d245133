// The bus services' device tree, and the platform's side of offering a PCI function to the driver.
#pragma once

#include <cstdint>
#include <vector>

#include "kalsim/pci.h"
#include "qxkal/kal.h"

namespace kalsim::bus {

// Offers an attached function to the loaded driver as the platform does at probe: when the bus
// services' registered driver claims its identity, they create an FDO and call the driver's
// insert-FDO callback, then the kernel layer calls the add-device callback. Returns the
// add-device callback's kernel-layer code (nQXKAL_kStatusNotPresent when no driver claims it).
int32_t insertPciFunction(pci::Function* function);
// The device object the add-device callback stored for the function, or null.
void* deviceOf(const pci::Function* function);
// Removes the function's device as the platform does on removal: the stop-device callback, the
// FDO's remove callback, the final-release callback; then the FDO goes.
void removePciFunction(pci::Function* function);
// The FDO made for the function (null when none).
nBDS_tDevice* fdoOf(const pci::Function* function);

// Inspection of the tree.
std::vector<nBDS_tDevice*> children(nBDS_tDevice* node);
uint32_t targetState(nBDS_tDevice* node);
uint32_t currentState(nBDS_tDevice* node);
bool isLive(nBDS_tDevice* node);
uint64_t liveNodes(); // FDOs and PDOs
uint64_t workerThreads();
// Destroys waiting until no thread holds or waits for their node's lock.
uint64_t destroysWaiting();

// How long (platform time) the workers take to carry out a target state (default 0).
void setStateChangeDelayNs(uint64_t ns);
// While held, the workers carry out no target state.
void holdStateChanges(bool hold);

void resetSettings();

} // namespace kalsim::bus
