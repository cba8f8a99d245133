// The board's flash: the factory image loaded into the simulated NOR flash, the device's board flash
// object and partition manager (built by its start over BAR 0), the partition table
// listed, one partition from 80 up rewritten with its write token and read back, and on request
// (--flash-read ID) one partition's size and CRC-32.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "platform/memory/memory.h"
#include "platform/numeric/crc32.h"
#include "sim_steps.h"

namespace step_flash {
namespace {

// The parts of the driver whose codes the step prints: the flash and its partitions.
constexpr sim::Parts kAnswered = sim::Part::Flash;

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tUserBuffer;
using nQXAPALS100::tStatus;

constexpr const char* kStep = "flash";
// Must be an id from 80 up, because the driver answers data reads only for those, and one whose
// contents may be overwritten.
constexpr uint32_t kRewritten = 81;

// --flash-read ID: the partition whose size and CRC the step prints; none by default.
std::string readRequest;
// Stays empty unless an id was given, so run can tell no request from a request for id 0.
std::optional<uint32_t> readId;

// Returns the text of the problem, or an empty string when the id is accepted. readId is set only
// on success, and the 32-bit limit passed to parseNumber keeps the cast from losing bits.
std::string checkId(const std::string& text) {
  uint64_t id = 0;
  const std::string why = sim::parseNumber(text, 0xFFFFFFFF, id);
  if (!why.empty()) return "the partition id: " + why;
  readId = static_cast<uint32_t>(id);
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  // The raw text goes to readRequest, but run looks only at the number checkId leaves in readId.
  options.text("--flash-read", "ID", readRequest,
               "A flash partition to read after the table is listed: prints its size and CRC-32. Only ids from 80 "
               "up can be read (the simulated board's flash has 80, 81, 82 and 96): the driver keeps no data of a "
               "partition below 80 loaded from the table (the core partitions, 4 the FPGA boot image) and answers "
               "-52012, and -1074098144 for an id the table does not list",
               checkId);
}

// Hands over the address of the vector's own storage, so the vector must outlive the buffer and
// must not be resized while the buffer is in use.
tUserBuffer userBuffer(std::vector<uint8_t>& bytes) {
  return tUserBuffer(tEventDescriptor(), reinterpret_cast<uint64_t>(bytes.data()), bytes.size());
}

// Bit 0 is the first name and bit 3 the last: 0x05 gives "protected,reserved". Bits 4 to 7 are
// ignored, so 0x10 gives "-", as 0 does.
std::string flagsText(uint8_t flags) {
  std::string text;
  const char* const names[] = {"protected", "fixed", "reserved", "volatile"};
  for (int bit = 0; bit < 4; ++bit) {
    if ((flags & (1u << bit)) == 0) continue;
    if (!text.empty()) text += ",";
    text += names[bit];
  }
  return text.empty() ? "-" : text;
}

// Reads a partition as the read-partition request does: its size first, then its data.
bool readPartition(wqtk::FlashPartitionManager& manager, uint32_t id, std::vector<uint8_t>& data, uint32_t& token,
                   tStatus& status) {
  // Address 0 and length 0 make the first call a pure size query.
  const tUserBuffer empty(tEventDescriptor(), 0, 0);
  const uint32_t size = manager.copyPartitionToUser(id, empty, rfplatki::FlashId(), token, status);
  // At least one byte is allocated so that data() points at real storage even for size 0; the
  // resize below drops the spare byte again.
  data.assign(size != 0 ? size : 1, 0);
  manager.copyPartitionToUser(id, userBuffer(data), rfplatki::FlashId(), token, status);
  data.resize(size);
  // Both calls share the status, so a failed size query counts too. run ignores this result and
  // looks at the status it passed in.
  return status.isClean();
}

bool run(wqtk::FlashPartitionManager& manager) {
  qxhtl::Vector<wqtk::PartitionInfo> list;
  tStatus status;
  manager.getPartitionList(list, status);
  // Printed before the fatal check so that a failed listing still shows its code.
  sim::report(kStep, "partition table from the %s copy, %zu partitions; status %s",
              manager.isSecondaryCopyInUse() ? "secondary" : "primary", list.size(),
              sim::statusText(status.getCode(), kAnswered).c_str());
  if (status.isFatal()) return false;
  sim::report(kStep, "  %5s  %10s  %10s  %s", "id", "offset", "data size", "flags");
  for (const wqtk::PartitionInfo& info : list) {
    // The data size shown is four bytes less than the stored size: 4100 stored prints as 4096.
    sim::report(kStep, "  %5u  0x%08X  %10u  %s", info.id, info.offset, info.storedSize - 4, flagsText(info.flags).c_str());
  }

  // One partition from 80 up rewritten with the token its read gave, then read back.
  std::vector<uint8_t> before;
  uint32_t token = 0;
  tStatus read;
  readPartition(manager, kRewritten, before, token, read);
  std::vector<uint8_t> fresh(before.size());
  // The pattern depends on the index and is cut to its low byte: index 0 uses 0x5A, index 1 uses
  // 0x77, so 0xFF there becomes 0x88. Only index 94 and each 256th after it keep their old value,
  // so stale data cannot pass the comparison below.
  for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<uint8_t>(before[i] ^ (i * 29 + 0x5A));
  // Kept because the write may change token, and the report shows both values.
  const uint32_t given = token;
  tStatus write;
  // Carries a failure of the first read into the status that is reported and checked for the
  // write.
  write.merge(read);
  manager.writePartitionFromUser(kRewritten, userBuffer(fresh), true, rfplatki::FlashId(), token, write);
  sim::report(kStep, "partition %u rewritten: %zu bytes, token %u -> %u; status %s", kRewritten, fresh.size(), given,
              token, sim::statusText(write.getCode(), kAnswered).c_str());
  std::vector<uint8_t> after;
  tStatus back;
  readPartition(manager, kRewritten, after, token, back);
  // Needs a clean status and equal contents, length included, so a failed read counts as
  // different.
  const bool same = back.isClean() && after == fresh;
  sim::report(kStep, "partition %u read back: %s", kRewritten, same ? "the bytes written" : "DIFFERENT");
  if (write.isFatal() || !same) return false;

  // The requested read comes after the rewrite, so asking for 81 gives the CRC-32 of the new
  // bytes.
  if (!readId) return true;
  std::vector<uint8_t> data;
  tStatus requested;
  readPartition(manager, *readId, data, token, requested);
  if (requested.isFatal()) {
    sim::report(kStep, "partition %u not read: status %s", *readId,
                sim::statusText(requested.getCode(), kAnswered).c_str());
    return false;
  }
  sim::report(kStep, "partition %u: %zu bytes, CRC-32 0x%08X, token %u", *readId, data.size(),
              nQX9713K000::nQXAPAL000::calculateCRC32(data.data(), data.size()), token);
  return true;
}

bool flashStep(sim::Context& context) {
  auto* simulated = static_cast<board::Board*>(context.board);
  if (simulated == nullptr || simulated->pci().handle() == nullptr) {
    sim::report(kStep, "no simulated board attached");
    return false;
  }
  // Must come before run, which reads the partition table and partition data.
  simulated->flash().loadImage(QX_FACTORY_FLASH_IMAGE);
  sim::report(kStep, "factory image loaded: %u MiB NOR flash, %u blocks written", simulated->flash().size() >> 20,
              simulated->flash().writtenBlocks());

  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  if (device == nullptr || device->getFlash() == nullptr || device->getFlashPartitionManager() == nullptr) {
    sim::report(kStep, "the device holds no flash objects");
    return false;
  }
  tStatus status;
  qxvyr::FlashController* controller = device->getFlash()->getController();
  sim::report(kStep, "the device's board flash object: %u MiB device, %u KiB blocks; status %s",
              controller->getSize() >> 20, controller->getBlockSize(0, status) >> 10,
              sim::statusText(status.getCode(), kAnswered).c_str());
  sim::report(kStep, "the device's partition manager over core partitions 11, 12, 1, 2, 3, 7, 8, 9, 4, 10");
  // A fatal status from the block size query ends the step before anything is rewritten.
  return status.isNotFatal() && run(*device->getFlashPartitionManager());
}

// Nothing else here calls flashStep or addOptions; this static object hands both to the step
// framework.
sim::StepRegistration flash(350, kStep, flashStep, addOptions);

} // namespace
} // namespace step_flash
