// The started device's FPGA board object on the simulated board: its bridge, CPLD and versions as
// the start left them, then the FPGA programmed with the built-in image through the CPLD (the
// device's hooks release and rebuild what depends on the FPGA around it) and warm-booted from
// flash: from partition 4 of the partition table, or from the offset --warm-boot names. A warm boot
// passes the hooks by, so the device is reset after it (the built-in image again, with the hooks).
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "fpga_interface/programming/built_in_image.h"
#include "platform/sync/mutex.h"
#include "sim_steps.h"

namespace step_fpga_board {
namespace {

// The parts of the driver whose codes the step prints: the board object, the flash it reloads from and the CPLD stream.
constexpr sim::Parts kAnswered = sim::Part::FpgaBoard | sim::Part::Flash | sim::Part::Primitives;

using nQX9713K000::tDeviceRfVyr;
using nQXAPALS100::tStatus;

constexpr const char kStep[] = "fpga";

// --warm-boot OFFSET: the flash byte offset to warm-boot from; partition 4's by default.
std::string warmBootText;
std::optional<uint32_t> warmBootOffset;

std::string checkOffset(const std::string& text) {
  uint64_t value = 0;
  const std::string problem = sim::parseNumber(text, 0xFFFFFFFF, value);
  if (!problem.empty()) return "the flash offset: " + problem;
  warmBootOffset = static_cast<uint32_t>(value);
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--warm-boot", "OFFSET", warmBootText,
               "A flash byte offset to warm-boot the FPGA from after the built-in image is programmed (partition "
               "4's offset by default, 0 to 0xFFFFFFFF); the driver refuses an odd offset, and where no image lies (the "
               "flash holds 128 MiB) the FPGA keeps its own. The device is reset after the warm boot",
               checkOffset);
}

void reportVersions(tDeviceRfVyr& device, const char* when) {
  tStatus status;
  auto& required = device.getRegisterMapCollection()->getCoreBasebandEndpoint()->endpointRequired;
  const uint32_t version = required.version.readRegister(status);
  const uint32_t oldest = required.oldestCompatibleVersion.readRegister(status);
  sim::report(kStep, "FPGA %s: version 0x%08X, oldest compatible 0x%08X", when, version, oldest);
}

// The device's statuses and counters after one of the step's programmings.
void reportDevice(const tDeviceRfVyr& device, const char* when) {
  sim::report(kStep, "device %s: instrument FPGA %s, overall %s; start count %u, generation %u", when,
              sim::statusText(device.getInstrumentFpgaStatus().getCode()).c_str(),
              sim::statusText(device.getOverallStatus().getCode()).c_str(), device.getStartCount(),
              device.getGeneration());
}

// The warm boot, serialised with reset and recovery and with every programming by the board
// object, as recovery's own warm boot is.
uint32_t warmBoot(tDeviceRfVyr& device, uint32_t offset, tStatus& status) {
  nQX9713K000::nQXAPAL000::tAutoLock<nQX9713K000::nQXAPAL000::tMutex> reset(device.getResetMutex());
  nQX9713K000::nQXAPAL000::tAutoLock<nQX9713K000::nQXAPAL000::tMutex> ioctl(device.getIoctlMutex());
  return device.getFpgaManager()->programFpgaFromFlashOffset(offset, false, tDeviceRfVyr::kFlashReprogrammingWaitNs,
                                                             status);
}

bool run(board::Board& simulated, tDeviceRfVyr& device) {
  tDeviceRfVyr::tFpgaManager& manager = *device.getFpgaManager();
  tStatus status;
  // The partition table is read before a reload takes the flash window away.
  const uint32_t bootImage = device.getStoredImageOffset(status);
  sim::report(kStep, "partition 4 (FPGA boot image) at flash offset 0x%08X; status %s", bootImage,
              sim::statusText(status.getCode(), kAnswered).c_str());
  if (status.isFatal()) return false;

  tStatus read;
  sim::report(kStep, "initialised by the device's start: bridge identity 0x%08X; board object's own status %s",
              manager.getConfiguration().readIdRegister(read),
              sim::statusText(manager.getOwnStatus().getCode(), kAnswered).c_str());
  const uint32_t cpldVersion = manager.getCpldManager().readVersion(read);
  const uint32_t cpldOldest = manager.getCpldManager().readOldestCompatibleVersion(read);
  sim::report(kStep, "CPLD: version 0x%08X, oldest compatible 0x%08X; status %s", cpldVersion, cpldOldest,
              sim::statusText(manager.getCpldManager().getOwnStatus().getCode(), kAnswered).c_str());
  reportVersions(device, "as the start left it");
  if (manager.getOwnStatus().isFatal()) return false;

  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  const uint64_t start = kalsim::clock::peekNs();
  // The download, the warm boot and the reset answer a failed stage's code as they find it.
  const auto handedOn = [&device](int64_t code) {
    return sim::statusText(code, sim::withStages(kAnswered, code, &device));
  };
  manager.downloadBitstream_lz4(image.data, image.compressedSize, image.decodedSize, status);
  const board::CpldLoad load = simulated.cpld().lastLoad();
  sim::report(kStep, "built-in image: %u bytes as one LZ4 block, decoded to %u bytes", image.compressedSize,
              image.decodedSize);
  sim::report(kStep, "CPLD load: %llu words announced, %llu streamed through FIFO 61, %s",
              static_cast<unsigned long long>(load.announcedWords), static_cast<unsigned long long>(load.receivedWords),
              load.wellFormed() ? "well-formed" : ("refused: " + load.problem).c_str());
  sim::report(kStep, "reloads so far: %u; the download took %s; status %s",
              simulated.reload().reloads(), sim::platformTime(kalsim::clock::peekNs() - start).c_str(),
              handedOn(status.getCode()).c_str());
  reportVersions(device, "after the download");
  reportDevice(device, "after the download");
  if (status.isFatal()) return false;

  const uint32_t offset = warmBootOffset ? *warmBootOffset : bootImage;
  const uint64_t bootStart = kalsim::clock::peekNs();
  const uint32_t go = warmBoot(device, offset, status);
  if (status.isFatal()) {
    sim::report(kStep, "warm boot from flash offset 0x%08X refused: returned 0x%08X, status %s", offset, go,
                handedOn(status.getCode()).c_str());
    return false;
  }
  const std::vector<board::WarmBoot> boots = simulated.reload().warmBoots();
  if (boots.empty()) {
    sim::report(kStep, "warm boot from flash offset 0x%08X: the board saw no go", offset);
  } else {
    const board::WarmBoot& boot = boots.back();
    sim::report(kStep, "warm boot: address 0x%08X (16-bit words, flash byte 0x%08X), timer %u; %s", boot.startAddress,
                boot.flashAddress, boot.timer,
                boot.imageFound ? "an image lies there, the FPGA reloaded"
                : uint64_t(boot.flashAddress) >= simulated.flash().size() ? "past the end of the flash, no image there"
                                                                          : "no image there");
    if (boot.imageFound) {
      sim::report(kStep, "warm boot done in %s; reloads %u; status %s",
                  sim::platformTime(kalsim::clock::peekNs() - bootStart).c_str(), simulated.reload().reloads(),
                  handedOn(status.getCode()).c_str());
    } else {
      // The driver waits its time out either way; the board loaded nothing.
      sim::report(kStep, "warm boot loaded nothing: the FPGA kept its image; reloads %u; the driver's status %s after "
                  "%s", simulated.reload().reloads(), handedOn(status.getCode()).c_str(),
                  sim::platformTime(kalsim::clock::peekNs() - bootStart).c_str());
    }
    reportVersions(device, "after the warm boot");
  }

  // The warm boot went round the hooks: the device's reset downloads the built-in image again and
  // rebuilds what depends on the FPGA.
  const uint64_t resetStart = kalsim::clock::peekNs();
  tStatus reset;
  device.resetDevice(reset);
  sim::report(kStep, "device reset after the warm boot: status %s in %s; reloads %u",
              handedOn(reset.getCode()).c_str(), sim::platformTime(kalsim::clock::peekNs() - resetStart).c_str(),
              simulated.reload().reloads());
  reportVersions(device, "after the reset");
  reportDevice(device, "after the reset");
  return !boots.empty() && reset.isNotFatal() && device.getOverallStatus().isNotFatal();
}

bool fpgaBoardStep(sim::Context& context) {
  auto* simulated = static_cast<board::Board*>(context.board);
  auto* device = static_cast<tDeviceRfVyr*>(context.device);
  if (simulated == nullptr || device == nullptr || device->getFpgaManager() == nullptr ||
      device->getRegisterMapCollection() == nullptr) {
    sim::report(kStep, "the device holds no FPGA board object");
    return false;
  }
  sim::report(kStep, "the device's board object: BAR %llu KiB, FPGA window 0x40000 at 0x40000",
              static_cast<unsigned long long>(device->getRecord().memoryBars[0].size / 1024));
  return run(*simulated, *device);
}

sim::StepRegistration fpga(800, kStep, fpgaBoardStep, addOptions);

} // namespace
} // namespace step_fpga_board
