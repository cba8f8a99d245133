// The board object on the simulated board: built on a stand-in device as the device core builds
// it, initialised (bridge, CPLD, versions, interrupts), then the FPGA programmed with the built-in
// image through the CPLD and warm-booted from flash: from partition 4 of the partition table, or
// from the offset --warm-boot names.
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board_rig_step.h"
#include "fpga_interface/programming/built_in_image.h"

namespace {

using nQXAPALS100::tStatus;

constexpr const char kStep[] = "fpga";
constexpr uint32_t kWarmBootWaitNs = 701000000;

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
               "4's offset by default); the driver refuses an odd offset",
               checkOffset);
}

double milliseconds(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

void reportVersions(qxtest::FpgaBoardRig& rig, const char* when) {
  tStatus status;
  const uint32_t version = rig.coreRequired->version.readRegister(status);
  const uint32_t oldest = rig.coreRequired->oldestCompatibleVersion.readRegister(status);
  sim::report(kStep, "FPGA %s: version 0x%08X, oldest compatible 0x%08X", when, version, oldest);
}

bool run(board::Board& simulated, qxtest::FpgaBoardRig& rig) {
  qxtest::StandInFpgaManager& manager = rig.manager();
  tStatus status;
  // The partition table is read before a reload takes the flash window away.
  const uint32_t bootImage = rig.bootImageOffset(status);
  sim::report(kStep, "partition 4 (FPGA boot image) at flash offset 0x%08X; status %s", bootImage,
              sim::statusText(status.getCode()).c_str());
  if (status.isFatal()) return false;

  manager.initialize(status);
  tStatus read;
  sim::report(kStep, "initialize: bridge identity 0x%08X; status %s, board object's own %s",
              manager.getConfiguration().readIdRegister(read), sim::statusText(status.getCode()).c_str(),
              sim::statusText(manager.getOwnStatus().getCode()).c_str());
  const uint32_t cpldVersion = manager.getCpldManager().readVersion(read);
  const uint32_t cpldOldest = manager.getCpldManager().readOldestCompatibleVersion(read);
  sim::report(kStep, "CPLD: version 0x%08X, oldest compatible 0x%08X; status %s", cpldVersion, cpldOldest,
              sim::statusText(manager.getCpldManager().getOwnStatus().getCode()).c_str());
  reportVersions(rig, "at power-on");
  if (status.isFatal() || manager.getOwnStatus().isFatal()) return false;

  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  const uint64_t start = kalsim::clock::peekNs();
  manager.downloadBitstream_lz4(image.data, image.compressedSize, image.decodedSize, status);
  const board::CpldLoad load = simulated.cpld().lastLoad();
  sim::report(kStep, "built-in image: %u bytes as one LZ4 block, decoded to %u bytes", image.compressedSize,
              image.decodedSize);
  sim::report(kStep, "CPLD load: %llu words announced, %llu streamed through FIFO 61, %s",
              static_cast<unsigned long long>(load.announcedWords), static_cast<unsigned long long>(load.receivedWords),
              load.wellFormed() ? "well-formed" : ("refused: " + load.problem).c_str());
  sim::report(kStep, "reloads so far: %u; the download took %.1f ms; status %s",
              simulated.reload().reloads(), milliseconds(kalsim::clock::peekNs() - start),
              sim::statusText(status.getCode()).c_str());
  reportVersions(rig, "after the download");
  if (status.isFatal()) return false;

  const uint32_t offset = warmBootOffset ? *warmBootOffset : bootImage;
  const uint64_t bootStart = kalsim::clock::peekNs();
  const uint32_t go = manager.programFpgaFromFlashOffset(offset, false, kWarmBootWaitNs, status);
  if (status.isFatal()) {
    sim::report(kStep, "warm boot from flash offset 0x%08X refused: returned 0x%08X, status %s", offset, go,
                sim::statusText(status.getCode()).c_str());
    return false;
  }
  const std::vector<board::WarmBoot> boots = simulated.reload().warmBoots();
  if (boots.empty()) {
    sim::report(kStep, "warm boot from flash offset 0x%08X: the board saw no go", offset);
    return false;
  }
  const board::WarmBoot& boot = boots.back();
  sim::report(kStep, "warm boot: address 0x%08X (16-bit words, flash byte 0x%08X), timer %u; %s", boot.startAddress,
              boot.flashAddress, boot.timer,
              boot.imageFound ? "an image lies there, the FPGA reloaded" : "no image there");
  sim::report(kStep, "warm boot done in %.1f ms; reloads %u; status %s",
              milliseconds(kalsim::clock::peekNs() - bootStart), simulated.reload().reloads(),
              sim::statusText(status.getCode()).c_str());
  reportVersions(rig, "after the warm boot");
  return true;
}

bool reportAndRun(board::Board& simulated, qxtest::FpgaBoardRig& rig) {
  sim::report(kStep, "board object built on the stand-in device: BAR %llu KiB, FPGA window 0x40000 at 0x40000",
              static_cast<unsigned long long>(rig.device->getRecord().memoryBars[0].size / 1024));
  return run(simulated, rig);
}

bool fpgaBoardStep(sim::Context& context) { return sim::runOnBoardRig(context, kStep, reportAndRun); }

sim::StepRegistration fpga(800, kStep, fpgaBoardStep, addOptions);

} // namespace
