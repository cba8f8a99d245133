// Status codes of the FPGA interface that several of its parts set.
#pragma once

#include <stdint.h>

namespace qxvyr {

inline constexpr int64_t kStatusSignatureMismatch = -61018;  // FPGA signature wrong after a download
inline constexpr int64_t kStatusDownloadRefused = -61141;    // default download-refusal code
inline constexpr int64_t kStatusResetTimeout = -61207;       // the FPGA did not leave reset in time
inline constexpr int64_t kStatusBufferTooLarge = -61072;     // buffer above 32 bits outside whole-buffer mode
inline constexpr int64_t kStatusFifoBusy = -61252;           // flash download running, or FIFO without buffer
inline constexpr int64_t kStatusInternalError = -61499;
inline constexpr int64_t kStatusWaitAborted = -50405;        // reason given to waits of a reset or abort
inline constexpr int64_t kStatusNullOutput = -63081;         // an output pointer is null
inline constexpr int64_t kStatusDmaHardwareFault = -63150;   // bridge or DMA wait timed out, hardware fault
inline constexpr int64_t kStatusReservedByOther = -63082;
inline constexpr int64_t kStatusNoFreeIrqNode = -63191;
inline constexpr int64_t kStatusUnsupported = -63193;        // operation or variant not supported
inline constexpr int64_t kStatusUnsupportedMode = -63196;
inline constexpr int64_t kStatusAlreadyMapped = -63151;       // the auxiliary buffer is mapped already
inline constexpr int64_t kStatusMappingCountFull = -63198;    // a buffer's mapping count would overflow
inline constexpr int64_t kStatusStaleSession = -1074097799;  // the device started again since the open

} // namespace qxvyr
