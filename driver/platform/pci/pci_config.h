// Configuration-space access through the kernel layer's PCI device handle of a function record.
// A refused access sets -52008.
#pragma once

#include <stdint.h>

#include "platform/pci/pci_function_record.h"
#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

// Each does nothing (and yields all ones for a read) when the status already holds an error.
uint8_t readConfig8(const tPCIFunctionRecord& record, uint32_t offset, tStatus& status);
uint16_t readConfig16(const tPCIFunctionRecord& record, uint32_t offset, tStatus& status);
uint32_t readConfig32(const tPCIFunctionRecord& record, uint32_t offset, tStatus& status);
void writeConfig32(const tPCIFunctionRecord& record, uint32_t offset, uint32_t value, tStatus& status);
void writeConfig16(const tPCIFunctionRecord& record, uint32_t offset, uint16_t value, tStatus& status);

} // namespace nQX9713K000::nQXAPAL000
