// The bridge's capability records: the serial number and device-specific bytes the factory flash
// holds in its first block, and the geographic address from the bridge register they name, read
// through BAR 0's flash window of the device object, as it reads them when it starts.
#include <cstdio>
#include <string>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/pci.h"
#include "platform/bridge/capability.h"
#include "platform/memory/memory.h"
#include "platform/pci/pci_device.h"
#include "sim_steps.h"

namespace step_bridge {
namespace {

// The parts of the driver whose codes the step prints: the device's records of the bridge and the board object.
constexpr sim::Parts kAnswered = sim::Part::Device | sim::Part::FpgaBoard;

using namespace nQX9713K000::nQXAPAL000;

bool readCapabilities(sim::Context& context) {
  auto* simulated = static_cast<board::Board*>(context.board);
  if (simulated == nullptr || simulated->pci().handle() == nullptr) {
    sim::report("bridge", "no simulated board attached");
    return false;
  }
  if (context.device == nullptr) {
    sim::report("bridge", "no device object");
    return false;
  }
  const board::BoardConfig& config = simulated->config();
  tStatus status;
  tPCIDevice* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);

  bool ok = false;
  {
    // The addresses the device object passes: pointer at 12, list starts at 16 and 20.
    tQXCapabilityVEXLAccessor accessor(*device, status, 12, 16, 20);
    sim::report("bridge", "capability list at internal address 0x%X; status %s", accessor.getListStart(),
                sim::statusText(status.getCode(), kAnswered).c_str());
    tSerialNumber<tVEXL> serial;
    tGeographicAddress<tVEXL> geographic;
    tDeviceSpecific<tVEXL> specific;
    tStatus serialStatus, geographicStatus, specificStatus;
    serialStatus.merge(status);
    geographicStatus.merge(status);
    specificStatus.merge(status);
    accessor.getCapability(serial, serialStatus);
    accessor.getCapability(geographic, geographicStatus);
    accessor.getCapability(specific, specificStatus);
    sim::report("bridge", "serial number 0x%08llX; status %s",
                static_cast<unsigned long long>(serial.getSerialNumber()),
                sim::statusText(serialStatus.getCode(), kAnswered).c_str());
    sim::report("bridge", "geographic address (slot) %u; status %s", geographic.getGeographicAddress(),
                sim::statusText(geographicStatus.getCode(), kAnswered).c_str());
    std::string bytes;
    for (uint32_t i = 0; i < specific.getLength(); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", specific.getData()[i]);
      bytes += hex;
    }
    sim::report("bridge", "device-specific record: %u bytes:%s; status %s", specific.getLength(), bytes.c_str(),
                sim::statusText(specificStatus.getCode(), kAnswered).c_str());
    ok = serialStatus.isClean() && geographicStatus.isClean() && specificStatus.isClean() &&
         geographic.getGeographicAddress() == config.slot;
    if (!ok) sim::report("bridge", "expected clean reads and slot %u", config.slot);
    device->unmapBAR(const_cast<uint8_t*>(accessor.getMappedBar()), 0);
  }
  return ok;
}

sim::StepRegistration bridge(300, "bridge", readCapabilities);

} // namespace
} // namespace step_bridge
