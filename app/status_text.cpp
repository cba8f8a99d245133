// The meaning of every status code the program prints: the platform's codes, the kernel layer's
// codes they translate to and from, then the codes of the driver's components. A component that
// adds codes adds them to this table.
#include <cstdio>

#include "device_core/device.h"
#include "dsp_kernels/shared/dsp_codes.h"
#include "engine_control/mra/command_control.h"
#include "engine_control/wgen/command_control.h"
#include "fpga_interface/board/board_status_codes.h"
#include "fpga_interface/flash/flash_status.h"
#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/p2p/dispatch_table.h"
#include "platform/numeric/version.h"
#include "platform/status/status_codes.h"
#include "primitive_framework/cpld_data.h"
#include "primitive_framework/basecard_clock_primitive.h"
#include "primitive_framework/primitive_codes.h"
#include "qxkal/kal_types.h"
#include "register_access/ififo/instruction_fifo.h"
#include "register_access/ifw/ifw_codes.h"
#include "register_access/ifw/instruction_target.h"
#include "register_access/listmode/listmode_codes.h"
#include "register_access/read_request/io_accessor_read_request.h"
#include "register_access/registry.h"
#include "register_access/regport/register_port.h"
#include "request_interface/arm_operations.h"
#include "primitive_framework/dac38j84_primitive.h"
#include "primitive_framework/jesd_initialization.h"
#include "routing_reservation/reservation/reservation_types.h"
#include "routing_reservation/routing/pxi_routing_matrix/pxi_trigger_routing_host.h"
#include "routing_reservation/routing/routing_codes.h"
#include "sim_steps.h"

namespace status_text {
namespace {

namespace platform = nQX9713K000::nQXAPAL000;

struct Meaning {
  int64_t code;
  const char* text;
};

constexpr Meaning kMeanings[] = {
    {platform::kStatusSuccess, "success"},

    // The platform's codes.
    {platform::kStatusMemoryFull, "allocation failed"},
    {platform::kStatusPageLockFailed, "locking user pages failed"},
    {platform::kStatusNotSupported, "operation not provided"},
    {platform::kStatusMalformed, "malformed or inconsistent data"},
    {platform::kStatusInvalidParameter, "invalid argument, size or alignment"},
    {platform::kStatusResourceNotFound, "register or capability not present"},
    {platform::kStatusTimeout, "timed out"},
    {platform::kStatusKernelFailure, "kernel-layer failure"},
    {platform::kStatusSessionClosing, "asynchronous I/O refused: the session is closing"},
    {platform::kStatusNotInitialized, "not initialised or not found"},
    {platform::kStatusNullBuffer, "null buffer with a nonzero count, or data larger than its buffer"},
    {platform::kStatusKernelGeneric, "kernel-layer error"},
    {platform::kStatusThreadRunning, "thread already running"},
    {platform::kStatusWrongState, "object not in the needed state"},
    {platform::kStatusHardwareFault, "hardware value out of range or inconsistent"},
    {platform::kStatusBufferTooSmall, "caller's buffer too small"},
    {platform::kStatusNotPresent, "requested resource not present"},
    {platform::kStatusDeviceNotReady, "device not accepting operations"},
    {platform::kStatusKernelBusy, "kernel layer busy"},
    {platform::kStatusDeviceState, "hardware did not reach the expected state"},
    {platform::kStatusInterrupted, "wait interrupted"},
    {platform::kStatusAlreadyActive, "already active"},

    // The kernel layer's codes, by the platform code they stand for.
    {nQXKAL_kStatusGeneric, "kernel-layer error"},
    {nQXKAL_kStatusUnknown, "error without a kernel-layer code"},
    {nQXKAL_kStatusInvalidParameter, "invalid argument, size or alignment"},
    {nQXKAL_kStatusResourceNotAvailable, "register or capability not present"},
    {nQXKAL_kStatusNotInitialized, "not initialised or not found"},
    {nQXKAL_kStatusAlreadyActive, "already active"},
    {nQXKAL_kStatusMalformed, "malformed or inconsistent data"},
    {nQXKAL_kStatusHardwareFault, "hardware value out of range or inconsistent"},
    {nQXKAL_kStatusKernelFailure, "kernel-layer failure"},
    {nQXKAL_kStatusNotSupported, "operation not provided"},
    {nQXKAL_kStatusNotPresent, "requested resource not present"},
    {nQXKAL_kStatusMemoryFull, "allocation failed"},
    {nQXKAL_kStatusPageLockFailed, "locking user pages failed"},
    {nQXKAL_kStatusTimeout, "timed out (kernel-layer wait)"},
    {nQXKAL_kStatusDeviceState, "hardware did not reach the expected state"},
    {nQXKAL_kStatusBusy, "kernel layer busy"},
    {nQXKAL_kStatusBufferTooSmall, "caller's buffer too small"},
    {nQXKAL_kStatusTimedOutWait, "timed out"},

    // Versions and the register-map registry.
    {qxregitools::kStatusVersionMalformed, "version text malformed"},
    {qxregitools::kStatusVersionOutOfRange, "version field out of range"},
    {qxregitools::kStatusVersionNotPackable, "version has no packed form"},
    {qxregitools::kStatusRegistryNullName, "null register-map name or buffer"},
    {qxregitools::kStatusRegistryNotRegistered, "register map not registered"},
    {qxregitools::kStatusRegistryVersionRequired, "register map needs a version"},
    {qxregitools::kStatusRegistryNoVersions, "register map has no versions"},
    {qxregitools::kStatusRegistryVersionTooOld, "register-map version older than the oldest compatible one"},

    // The register port, the instruction framework, the instruction FIFOs and the read requests.
    {qxregport::kStatusReadTimedOut, "register-port read timed out"},
    {qxregport::kStatusWriteTimedOut, "register-port write timed out"},
    {qxregport::kStatusPortError, "register port reported an error"},
    {qxregport::kStatusResetBusy, "register-port reset did not end"},
    {qxregport::kStatusNoCredit, "register port gave no credit"},
    {qxifw::kStatusBadDirectorySignature, "subsystem 0 is not a directory"},
    {qxifw::kStatusDirectoryNotReady, "subsystem directory not ready"},
    {qxifw::kStatusChildNotFound, "no FPGA element of that type and instance"},
    {qxifw::kStatusElementTooOld, "FPGA element older than the software accepts"},
    {qxifw::kStatusSoftwareTooOld, "software older than the FPGA element accepts"},
    {qxifw::kStatusHardwareTooOld, "hardware format older than the driver's"},
    {qxifw::kStatusDriverTooOld, "hardware needs a newer driver"},
    {qxifw::kStatusInstructionFailed, "FPGA instruction failed"},
    {qxifw::kStatusInstructionFailedOther, "FPGA instruction failed (unknown reason)"},
    {qxififo::kStatusBadGeometry, "instruction-FIFO block geometry invalid or reset did not end"},
    {qxififo::kStatusCreditTimeout, "no instruction-FIFO credit in time"},
    {qxififo::kStatusResultTimeout, "no instruction-FIFO result in time"},
    {qxififo::kStatusBadSignature, "instruction-FIFO block does not identify itself"},
    {qxififo::kStatusIncompatible, "instruction-FIFO block version incompatible"},
    {nQX9713K000::read_request::kStatusEndpointUnreachable, "FPGA endpoint unreachable"},

    // The FPGA interface's peer-to-peer endpoints and the stream-kernel glue.
    {qxvyr::kStatusNullOutput, "output pointer is null"},
    {qxvyr::kStatusReservedByOther, "FIFO or endpoint reserved, or window already mapped"},
    {qxvyr::kStatusDmaHardwareFault, "bridge or DMA wait timed out, or hardware fault"},
    {qxvyr::kStatusUnsupported, "operation or variant not supported"},
    {qxvyr::kStatusUnsupportedMode, "unsupported attribute or mode"},
    {nQXP2P::kStatusNoNodeMemory, "no memory for a stream-kernel device or endpoint node"},
    {nQXP2P::kStatusNoMethod, "no such method of the peer-to-peer interface"},
    {nQXP2P::kStatusNotServed, "peer-to-peer interface kind not served, or call record of the wrong size"},
    {nQXP2P::kStatusNoDevice, "no registered peer device with that identifier"},
    {nQXP2P::kStatusNullOutput, "null output pointer of a stream-kernel registration"},
    {nQXP2P::kStatusEndpointRegistered, "endpoint already registered under that device"},
    {nQXP2P::kStatusNoEndpoint, "no registered endpoint with that identifier and kind"},
    {nQXP2P::kStatusDeviceRegistered, "peer device already registered"},

    // The flash and its partitions.
    {qxvyr::flash::kStatusFlashHardwareFault, "flash device fault"},
    {qxvyr::flash::kStatusPartitionNotFound, "no such flash partition, or it is empty"},
    {qxvyr::flash::kStatusStaleToken, "flash partition write token not current"},
    {qxvyr::flash::kStatusPartitionProtected, "flash partition write-protected or a core partition"},
    {qxvyr::flash::kStatusPartitionVolatile, "volatile flash partition cannot be stored"},
    {qxvyr::flash::kStatusPartitionCrc, "flash CRC mismatch, or no valid partition table"},
    {qxvyr::flash::kStatusCorePartitionMissing, "partition table lacks a core partition"},
    {qxvyr::flash::kStatusNoTable, "no partition table to parse"},
    {qxvyr::flash::kStatusTableTooOld, "partition table format older than supported, or a CPLD older than the driver takes"},
    {qxvyr::flash::kStatusTableTooNew, "partition table needs a newer format, or a CPLD needs a newer driver"},

    // The FPGA board object.
    {wqtvyr::kStatusBridgeIdentityBeforeProgramming, "bridge identity wrong before programming the FPGA"},
    {wqtvyr::kStatusFpgaTooOld, "FPGA older than the driver supports"},
    {wqtvyr::kStatusDriverTooOldForFpga, "driver older than the FPGA supports"},
    {wqtvyr::kStatusFpgaTooOldForCpld, "FPGA older than the CPLD supports"},
    {wqtvyr::kStatusCpldTooOld, "CPLD older than the driver supports, or a board revision below 1"},
    {wqtvyr::kStatusDriverTooOldForCpld, "driver older than the CPLD or the board supports"},
    {wqtvyr::kStatusShutdownCause4, "FPGA shut down (cause bit 4)"},
    {wqtvyr::kStatusShutdownCause0, "FPGA shut down (cause bit 0)"},
    {qxvyr::kStatusDmaHardwareFault, "bridge or DMA not ready in time, or a hardware fault"},
    {qxvyr::kStatusUnsupported, "operation or variant not supported"},
    // The FPGA sessions (the stale session's code is list mode's generation code below).
    {qxvyr::kStatusSignatureMismatch, "FPGA signature wrong after a download"},
    {qxvyr::kStatusDownloadRefused, "download refused: another personality is open"},
    {qxvyr::kStatusResetTimeout, "the FPGA did not leave reset in time"},
    {qxvyr::kStatusFifoBusy, "flash download in progress, or FIFO started without a buffer"},
    {qxvyr::kStatusInternalError, "internal error"},
    {qxvyr::kStatusWaitAborted, "wait aborted by a session reset or abort"},
    {qxvyr::kStatusReservedByOther, "FIFO or endpoint reserved by another owner"},
    {qxvyr::kStatusUnsupportedMode, "unsupported attribute or mode"},
    {qxvyr::kStatusAlreadyMapped, "buffer already mapped"},
    {qxvyr::kStatusMappingCountFull, "buffer mapping count full"},
    // List mode.
    {listmodek::kStatusListModeNotSupported, "list mode not supported, or snooping already started"},
    {listmodek::kStatusSessionGenerationChanged, "session opened under an older device generation"},
    {listmodek::kStatusReadDuringCompile, "read with nothing armed while a list is compiled"},
    {listmodek::kStatusListEngineTooOld, "list engine too old for the instruction"},
    {listmodek::kStatusListSoftwareTooOld, "list engine needs a newer list format"},

    // The device.
    {nQX9713K000::kStatusStaleSessionCode, "session opened under an older device generation"},
    {nQX9713K000::kStatusNoEngineResources, "no engine resources (no instrument FPGA image)"},
    {nQX9713K000::kStatusUnknownLevel, "unknown readiness level"},
    {nQX9713K000::kStatusSelfTestNoAnswer, "self test: the bus returned nothing"},
    {nQX9713K000::kStatusSelfTestFailed, "self test: the board reports a failure"},
    {nQX9713K000::kStatusReadPastEnd, "data read past its end"},
    {nQX9713K000::kStatusFpgaTooOld, "instrument FPGA older than the driver accepts"},
    {nQX9713K000::kStatusDriverTooOldForFpga, "instrument FPGA needs a newer driver"},
    {nQX9713K000::kStatusStrapMismatch, "strap revision differs from the capability record"},

    // Reservation.
    {rfkyoreserve::kReservationFailure, "reservation failure (unknown policy, client or activity, or refused)"},
    {rfkyoreserve::kExclusiveResourceHeld, "an exclusive resource is held by another client"},
    {rfkyoreserve::kReferenceClockConflict, "requested reference clock settings conflict with a holder's"},

    // Routing and the PXI trigger routing matrix.
    {qxark::kStatusTargetNotReached, "routing target not reached"},
    {qxark::kStatusTerminalResetRefused, "terminal reset refused: a reserved route drives the terminal"},
    {qxark::kStatusNoResetEdge, "no suitable reset edge"},
    {qxark::kStatusReservationConflict, "route reservation conflicts with another route"},
    {qxpxiroutingmatrix::kStatusNoHost, "route programmer without a routing-matrix host"},
    {qxpxiroutingmatrix::kStatusBlockTooOld, "routing-matrix block too old"},
    {qxpxiroutingmatrix::kStatusDriverTooOldForBlock, "routing-matrix block needs a newer driver"},
    {qxpxiroutingmatrix::kStatusRegisterOutOfRange, "routing register above 2050"},
    {qxpxiroutingmatrix::kStatusLineCountOutOfRange, "routing-matrix line count above its limit"},
    {qxpxiroutingmatrix::kStatusVersionMismatch, "routing-matrix major version differs, or no version bound"},
    {qxpxiroutingmatrix::kStatusDriverTooOld, "driver older than the routing matrix accepts"},
    {qxpxiroutingmatrix::kStatusBlockOlderThanExpected, "routing matrix older than the driver accepts"},

    // DSP kernels.
    {qxdspcontrol::kStatusOperationNotOffered, "operation not offered by this DSP block variant"},
    {qxdspcontrol::kStatusElementMismatch, "FPGA element is not of the DSP block's type"},
    {qxdspcontrol::kStatusBlockTypeMismatch, "DSP block's type register names another variant"},
    {qxdspcontrol::kStatusBlockTypeUnknown, "DSP block type above the highest known"},
    {qxdspcontrol::kStatusBlockTooOld, "DSP block older than the driver accepts"},
    {qxdspcontrol::kStatusDriverTooOld, "DSP block needs a newer driver"},
    {qxdspcontrol::kStatusUnusableBlockValue, "DSP block reported an unusable value or shape"},

    // The primitive framework and the basecard bring-up.
    {cbak::kStatusIfwMemberMissing, "no settling-timer control (instruction-framework member missing)"},
    {cbak::kStatusPowerNotGood, "a basecard supply or rail did not report good"},
    {cbak::kStatusTooManySamples,
     "too many sensor samples or their sum leaves 32 bits, or an OSCin frequency above 500 MHz"},
    // The basecard clock.
    {cbak::BasecardClockPrimitive::kStatusBadSource,
     "board temperature channel above 3, or a reference clock source other than Onboard, RefIn and Pxi"},
    {cbak::BasecardClockPrimitive::kStatusBadRefInFrequency, "RefIn frequency other than 10 MHz or 100 MHz"},
    {cbak::BasecardClockPrimitive::kStatusFpgaClocksUnlocked, "a clock did not lock (the FPGA clocks, or a PLL such as the DAC's)"},
    {cbak::JesdInitialization::kStatusLinkDown, "a JESD204 link did not come up"},
    // Engine controls.
    {qxwgen::kStatusWrongElement, "FPGA element is not a waveform-generation engine"},
    {qxwgen::kStatusElementTooOld, "waveform-generation engine older than the driver accepts"},
    {qxwgen::kStatusDriverTooOld, "waveform-generation engine needs a newer driver"},
    {qxwgen::kStatusBadTraits, "engine capabilities unreadable or inconsistent"},
    {qxmrecacq::kStatusElementTooOld, "multi-record acquisition engine older than the driver accepts"},
    {qxmrecacq::kStatusDriverTooOld, "multi-record acquisition engine needs a newer driver"},
    {qxmrecacq::kStatusRecordDoesNotFit, "default record does not fit into the acquisition memory"},
    {cbak::kStatusBadStream, "CPLD data stream: wrong marker or CRC"},
    {cbak::kStatusStreamTooShort, "CPLD data stream ran out before its records"},
    {nQX9713K000::nQXAPAL000::kWarningEndOfData, "a reader or writer ran past the end of its data"},
    // The VISA dispatcher's codes (the VISA standard's), printed in hexadecimal.
    {nQX9713K000::kVisaNotInitialized, "VISA not initialized"},
    {nQX9713K000::kVisaInvalidSpace, "invalid space"},
    {nQX9713K000::kVisaUnaligned, "offset not aligned to the width"},
    {nQX9713K000::kVisaInvalidMode, "invalid mode"},
    {nQX9713K000::kVisaInvalidWidth, "invalid width for the space"},
    {nQX9713K000::kVisaInvalidLength, "outside the space"},
    // Register maps by name.
    {nQX9713K000::nArmOperations::kStatusValueTooWide, "value wider than 32 bits"},
};

// The VISA standard's codes: 0xBFFF0000 and up as 32-bit words.
bool isVisaCode(int64_t code) {
  return code >= static_cast<int32_t>(0xBFFF0000u) && code <= static_cast<int32_t>(0xBFFFFFFFu);
}

} // namespace
} // namespace status_text

namespace sim {

std::string statusText(int64_t code) {
  const char* meaning = code < 0 ? "error without a listed meaning" : "warning";
  for (const status_text::Meaning& entry : status_text::kMeanings) {
    if (entry.code == code) meaning = entry.text;
  }
  char text[160];
  if (status_text::isVisaCode(code)) {
    std::snprintf(text, sizeof text, "0x%08X (%s)", static_cast<uint32_t>(code), meaning);
    return text;
  }
  std::snprintf(text, sizeof text, "%lld (%s)", static_cast<long long>(code), meaning);
  return text;
}

} // namespace sim
