// The host-memory-buffer block of a personality: FPGA logic that reads and writes host memory at
// the bus addresses programmed into its registers. The manager allocates that memory, maps it into
// the process that asks, programs the addresses, and enables and disables the block around FPGA
// downloads and resets.
//
// Two kinds of block, told apart by the signature register: the single-buffer block (one region
// buffer of at most 4 MiB) and the region block (up to 32 regions, a region buffer and an auxiliary
// buffer, sized by its capabilities). Region 0 points at the region buffer; the client programs
// further regions through client function 3.
//
// Locks: map, unmap, disableAll, enableAll and restore hold the manager's recursive mutex for
// their whole body, clientFunctionCall after its argument checks. Callers hold the FPGA lock: as
// readers around map, unmap and client calls, as the writer around the other three.
#pragma once

#include <stdint.h>

#include "platform/device/event_descriptor.h"
#include "platform/device/user_memory_map.h"
#include "platform/dma/page_list.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"
#include "regmaps/Dram2DP.h"
#include "register_access/io_accessor.h"

namespace qxvyr {

// One region as client function 3 sends it, and one entry of the manager's region table.
struct HMBRegionRecord {
  uint8_t index;
  uint8_t attribute;  // 0xFF leaves the region's attribute register alone
  uint8_t unused[6];
  uint64_t address;   // bus address, little-endian
};
static_assert(sizeof(HMBRegionRecord) == 16);

class HMBManager {
public:
  static constexpr uint32_t kSingleBufferSignature = 0x0DDBA111;
  static constexpr uint32_t kRegionSignature = 0xDEBBB0FF;
  static constexpr uint32_t kNoSignature = 0xFFFFFFFF;
  static constexpr uint32_t kSingleBufferSize = 0x400000;
  // Registers the block has per region set; indices at or above it are refused.
  static constexpr uint32_t kMostRegions = 32;
  static constexpr uint32_t kRegisterPageSize = 4096;
  // Selectors of a mapping identifier (bits 0-11); any other value maps the region buffer.
  static constexpr uint16_t kSelectorRegisterPage = 0xFFE;
  static constexpr uint16_t kSelectorAuxBuffer = 0xFFF;
  static constexpr int32_t kFunctionSetRegion = 3;

  // Reads the signature and capabilities of the block at base in the accessor's window. A
  // signature of neither kind gives -52005: the creator then deletes the manager.
  HMBManager(kernel::IIoAccessor* accessor, uint32_t base, nQXAPALS100::tStatus& status);
  // Disables what is enabled and frees both buffers.
  ~HMBManager();
  HMBManager(const HMBManager&) = delete;
  HMBManager& operator=(const HMBManager&) = delete;

  // Maps the register page, the auxiliary buffer or the region buffer, by the mapping's selector.
  void map(const nQX9713K000::nQXAPAL000::tEventDescriptor& context, nQX9713K000::nQXAPAL000::tUserMemoryMap& map,
           nQXAPALS100::tStatus& status);
  // Undoes one mapping; runs whatever the caller's status.
  void unmap(const nQX9713K000::nQXAPAL000::tEventDescriptor& context, nQX9713K000::nQXAPAL000::tUserMemoryMap& map);
  // Function 3 reads one 16-byte region record from the caller and programs that region; any other
  // function gives -63193.
  void clientFunctionCall(const nQX9713K000::nQXAPAL000::tEventDescriptor& context, int32_t function,
                          uint64_t inputAddress, uint64_t inputSize, uint64_t unused0, uint64_t unused1,
                          nQXAPALS100::tStatus& status);
  void disableAll(nQXAPALS100::tStatus& status);
  void enableAll(nQXAPALS100::tStatus& status);
  // After a download: reprograms and re-enables what is mapped (only re-enables when the block kept
  // its region count).
  void restore(nQXAPALS100::tStatus& status);

  uint32_t getSignature() const { return signature_; }
  uint32_t getRegionCount() const { return regionCount_; }
  uint32_t getLargestRegionBuffer() const { return largestRegionBuffer_; }
  uint32_t getLargestAuxBuffer() const { return largestAuxBuffer_; }
  uint32_t getRegionMappings() const { return regionMappings_; }
  bool isAuxMapped() const { return auxMapped_; }
  uint16_t getHighestRegion() const { return highestRegion_; }
  const nQX9713K000::nQXAPAL000::tPageList& getRegionBuffer() const { return regionBuffer_; }
  const nQX9713K000::nQXAPAL000::tPageList& getAuxBuffer() const { return auxBuffer_; }
  // The table entry of a region (the entry's index byte equals its position once the client set it).
  const HMBRegionRecord* getRegion(uint32_t index) const;

private:
  void mapRegisterPage(nQX9713K000::nQXAPAL000::tUserMemoryMap& map, nQXAPALS100::tStatus& status);
  void mapRegionBuffer(nQX9713K000::nQXAPAL000::tUserMemoryMap& map, nQXAPALS100::tStatus& status);
  void mapAuxBuffer(nQX9713K000::nQXAPAL000::tUserMemoryMap& map, nQXAPALS100::tStatus& status);
  void releaseRegionBuffer();
  void releaseAuxBuffer();
  void enableRegionBuffer(bool on, nQXAPALS100::tStatus& status);
  void enableAuxBuffer(bool on, nQXAPALS100::tStatus& status);
  void programRegion(uint32_t index, uint64_t address, uint8_t attribute, bool aux, nQXAPALS100::tStatus& status);
  void writeRegionCount(nQXAPALS100::tStatus& status);
  // Allocates pages for size bytes as one bus-contiguous run and maps them into the caller.
  uint64_t allocateAndMap(nQX9713K000::nQXAPAL000::tPageList& buffer, nQX9713K000::nQXAPAL000::tUserMemoryMap& map,
                          uint64_t size, nQXAPALS100::tStatus& status);
  static void freeBuffer(nQX9713K000::nQXAPAL000::tPageList& buffer);
  static bool contains(const nQX9713K000::nQXAPAL000::tPageList& buffer, uint64_t address);
  // The released buffer's regions are forgotten and, while the region set runs, pointed at the
  // region buffer, so the block never reaches memory that went back to the system.
  void forgetRegionsIn(const nQX9713K000::nQXAPAL000::tPageList& buffer);

  uint32_t regionMappings_ = 0;
  bool auxMapped_ = false;
  kernel::IIoAccessor* accessor_;
  uint32_t base_;
  // Unique among the managers of the driver's life: the mappings it made carry it, and an unmap of
  // another's (an earlier manager's, replaced by a download) leaves this one's buffers alone.
  const uint64_t identity_;
  uint16_t highestRegion_ = 0;
  nQX9713K000::nQXAPAL000::tPageList regionBuffer_;
  nQX9713K000::nQXAPAL000::tPageList auxBuffer_;
  HMBRegionRecord* regions_ = nullptr;
  nQX9713K000::nQXAPAL000::tMutex mutex_;
  nDram2DP::tDram2DP map_;
  uint32_t signature_ = kNoSignature;
  uint32_t regionCount_ = 0;
  uint32_t largestRegionBuffer_ = 0;
  uint32_t largestAuxBuffer_ = 0;
};

} // namespace qxvyr
