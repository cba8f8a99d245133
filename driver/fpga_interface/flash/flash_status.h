// Status codes of the flash controllers, the board flash object and the partition table, and the
// source paths their codes carry.
#pragma once

#include <stdint.h>

namespace qxvyr::flash {

// A flash device fault (G18 controller): busy too long, an error bit, a block that did not lock or
// unlock, a read-back that differs.
inline constexpr int64_t kStatusFlashHardwareFault = -63150;

// Partition table and partitions.
inline constexpr int64_t kStatusPartitionNotFound = -1074098144;   // unknown id; empty partition
inline constexpr int64_t kStatusStaleToken = -1074098143;          // the writer's token is not current
inline constexpr int64_t kStatusPartitionProtected = -1074098160;  // write-protected or core partition
inline constexpr int64_t kStatusPartitionVolatile = -1074097800;   // a volatile partition cannot be stored
inline constexpr int64_t kStatusPartitionCrc = -1074097804;        // CRC or read-back mismatch; no valid table
inline constexpr int64_t kStatusCorePartitionMissing = -1074097807;
inline constexpr int64_t kStatusNoTable = -1074098093;
inline constexpr int64_t kStatusTableTooOld = -1074098141;
inline constexpr int64_t kStatusTableTooNew = -1074098139;
// Data larger than a partition's buffer.
inline constexpr int64_t kStatusPartitionBufferTooSmall = -52012;

inline constexpr const char kG18File[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/flash/micron/FlashController_PC28F512G18xx";
inline constexpr const char kMT28GUFile[] = "deps/eMmcFlash/includes/MicronFlash/tFlashController_MT28GU0Family";
inline constexpr const char kBoardFlashFile[] = "deps/eMmcFlash/includes/MicronFlash/tFlashMicronVexlRfVyr";
inline constexpr const char kPageModeFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/flash/IoAccessorPageMode";
inline constexpr const char kManagerFile[] = "deps/FlashPartitionManager/includes/FlashPartitionManager/FlashPartitionManager";
inline constexpr const char kPartitionFile[] = "deps/FlashPartitionManager/includes/FlashPartitionManager/FlashPartition";
inline constexpr const char kTokensFile[] = "deps/FlashPartitionManager/includes/FlashPartitionManager/SequenceNumberMap";

} // namespace qxvyr::flash
