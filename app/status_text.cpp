// The meaning of every status code the program prints, by the part of the driver that answers it:
// the platform's codes and the kernel layer's codes they translate to and from, which every part
// may answer, then each component's own codes. Components reuse numbers: -1074098093 is the flash's
// missing partition table, routing's null caller address and the primitives' missing object, so a
// code's meaning is the one of the part that answered it. A component that adds codes adds its rows
// here, under its part; a request family names the parts its operations reach in kOperationParts.
#include <cstdio>
#include <string_view>

#include "board_description/device_capabilities.h"
#include "device_core/device.h"
#include "dsp_kernels/shared/dsp_codes.h"
#include "engine_control/ifw_member_codes.h"
#include "engine_control/mra/command_control.h"
#include "engine_control/wgen/command_control.h"
#include "fpga_interface/board/board_status_codes.h"
#include "fpga_interface/flash/flash_status.h"
#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/p2p/dispatch_table.h"
#include "platform/numeric/version.h"
#include "platform/serialization/serialization.h"
#include "platform/status/status_codes.h"
#include "primitive_framework/adc_ad9695_primitive.h"
#include "primitive_framework/basecard_clock_primitive.h"
#include "primitive_framework/cpld_data.h"
#include "primitive_framework/dac38j84_primitive.h"
#include "primitive_framework/jesd_initialization.h"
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
#include "request_interface/basecard_config_operations.h"
#include "request_interface/engine/datapath.h"
#include "request_interface/entry_guard.h"
#include "request_interface/routing_operations.h"
#include "routing_reservation/reservation/reservation_types.h"
#include "routing_reservation/routing/pxi_routing_matrix/pxi_trigger_routing_host.h"
#include "routing_reservation/routing/routing_codes.h"
#include "sim_steps.h"

namespace status_text {
namespace {

namespace platform = nQX9713K000::nQXAPAL000;
using sim::Part;

// Turns the numbers the program prints into a number with words. One table holds the words by part
// and code, and a second maps the start of an operation's name to the parts that may answer it. A
// caller can take the parts from operationParts, let withStages widen them when the device holds
// the same code, and hand them to statusText, which looks the code up under each part and joins
// the different meanings. The tables are constant and the functions keep nothing between calls, so
// the calls need no setup. gateText stands apart and uses neither table.
struct Meaning {
  // Half of the key: a row is found by part and code together, so one number may have a row under
  // several parts. The platform's kStatusNullBuffer has one under Platform and another, with wider
  // words, under Primitives.
  Part part;
  // Compared as a signed 64-bit number, so a negative 32-bit code has to arrive sign-extended.
  // -51256 passed as the positive 4294916040, which has the same low 32 bits, would not match a
  // row for -51256.
  int64_t code;
  // The words also decide whether two meanings are the same. qxvyr::kStatusUnsupported has
  // identical words under PeerToPeer, FpgaBoard and FpgaSession and so prints once; changing them
  // in one row alone would make the status print two meanings with part names.
  const char* text;
};

// Each part's name, as a status names it where a code means different things in the parts that
// may have answered; in the order of sim::Part.
constexpr const char* kPartNames[] = {
    "platform",
    "register-map registry",
    "register access",
    "peer-to-peer",
    "flash",
    "FPGA board",
    "FPGA sessions",
    "list mode",
    "device",
    "reservation",
    "routing",
    "DSP",
    "primitives",
    "engines",
    "VISA",
    "register maps by name",
    "instruction-target requests",
};
// Stops the build when a part is added without a name, or a name without a part. It compares the
// counts, 17 each, and cannot see the order: two names swapped would still compile and label each
// other's meanings.
static_assert(sizeof kPartNames / sizeof kPartNames[0] == static_cast<size_t>(Part::Count));

// Within one part the first row with a number wins, so a second row with the same number under
// that part is not reached. Between parts the order of the rows has no effect, because statusText
// asks part by part. A part needs a row for a platform code when the platform's words would not
// fit there, as with kStatusPageLockFailed under FpgaSession; for the others statusText falls back
// to the platform's row.
constexpr Meaning kMeanings[] = {
    // The platform's codes, which every part answers in these meanings unless it has its own row.
    {Part::Platform, platform::kStatusSuccess, "success"},
    {Part::Platform, platform::kStatusMemoryFull, "allocation failed"},
    {Part::Platform, platform::kStatusPageLockFailed, "locking user pages failed"},
    {Part::Platform, platform::kStatusNotSupported, "operation not provided"},
    {Part::Platform, platform::kStatusMalformed, "malformed or inconsistent data"},
    {Part::Platform, platform::kStatusInvalidParameter, "invalid argument, size or alignment"},
    {Part::Platform, platform::kStatusResourceNotFound, "register or capability not present"},
    {Part::Platform, platform::kStatusTimeout, "timed out"},
    {Part::Platform, platform::kStatusKernelFailure, "kernel-layer failure"},
    {Part::Platform, platform::kStatusSessionClosing, "asynchronous I/O refused: the session is closing"},
    {Part::Platform, platform::kStatusNotInitialized, "not initialised or not found"},
    {Part::Platform, platform::kStatusNullBuffer, "null buffer with a nonzero count"},
    {Part::Platform, platform::kStatusKernelGeneric, "kernel-layer error"},
    {Part::Platform, platform::kStatusThreadRunning, "thread already running"},
    {Part::Platform, platform::kStatusWrongState, "object not in the needed state"},
    {Part::Platform, platform::kStatusHardwareFault, "hardware value out of range or inconsistent"},
    {Part::Platform, platform::kStatusBufferTooSmall, "caller's buffer too small"},
    {Part::Platform, platform::kStatusNotPresent, "requested resource not present"},
    {Part::Platform, platform::kStatusDeviceNotReady, "device not accepting operations"},
    {Part::Platform, platform::kStatusKernelBusy, "kernel layer busy"},
    {Part::Platform, platform::kStatusDeviceState, "hardware did not reach the expected state"},
    {Part::Platform, platform::kStatusInterrupted, "wait interrupted"},
    {Part::Platform, platform::kStatusAlreadyActive, "already active"},
    {Part::Platform, platform::kWarningEndOfData, "a reader or writer ran past the end of its data"},

    // The kernel layer's codes, by the platform code they stand for.
    {Part::Platform, nQXKAL_kStatusGeneric, "kernel-layer error"},
    {Part::Platform, nQXKAL_kStatusUnknown, "error without a kernel-layer code"},
    {Part::Platform, nQXKAL_kStatusInvalidParameter, "invalid argument, size or alignment"},
    {Part::Platform, nQXKAL_kStatusResourceNotAvailable, "register or capability not present"},
    {Part::Platform, nQXKAL_kStatusNotInitialized, "not initialised or not found"},
    {Part::Platform, nQXKAL_kStatusAlreadyActive, "already active"},
    {Part::Platform, nQXKAL_kStatusMalformed, "malformed or inconsistent data"},
    {Part::Platform, nQXKAL_kStatusHardwareFault, "hardware value out of range or inconsistent"},
    {Part::Platform, nQXKAL_kStatusKernelFailure, "kernel-layer failure"},
    {Part::Platform, nQXKAL_kStatusNotSupported, "operation not provided"},
    {Part::Platform, nQXKAL_kStatusNotPresent, "requested resource not present"},
    {Part::Platform, nQXKAL_kStatusMemoryFull, "allocation failed"},
    {Part::Platform, nQXKAL_kStatusPageLockFailed, "locking user pages failed"},
    {Part::Platform, nQXKAL_kStatusTimeout, "timed out (kernel-layer wait)"},
    {Part::Platform, nQXKAL_kStatusDeviceState, "hardware did not reach the expected state"},
    {Part::Platform, nQXKAL_kStatusBusy, "kernel layer busy"},
    {Part::Platform, nQXKAL_kStatusBufferTooSmall, "caller's buffer too small"},
    {Part::Platform, nQXKAL_kStatusTimedOutWait, "timed out"},

    // The device's codes that any request may answer: a session older than the device's last
    // restart (the entry guard, the FPGA and list-mode sessions; the device's kStatusDeviceReset for
    // the waits a reset, a stop or a power-down ends), and the FPGA's shutdown, which requests of
    // levels 2 to 4 answer until a reset.
    {Part::Platform, nQX9713K000::kStatusStaleSession,
     "session opened under an older device generation, or a wait the device's reset, stop or power-down ended"},
    {Part::Platform, wqtvyr::kStatusShutdownCause4, "FPGA shut down (cause bit 4)"},
    {Part::Platform, wqtvyr::kStatusShutdownCause0, "FPGA shut down (cause bit 0)"},

    // Versions and the register-map registry.
    {Part::Registry, qxregitools::kStatusVersionMalformed, "version text malformed"},
    {Part::Registry, qxregitools::kStatusVersionOutOfRange, "version field out of range"},
    {Part::Registry, qxregitools::kStatusVersionNotPackable, "version has no packed form"},
    {Part::Registry, qxregitools::kStatusRegistryNullName, "null register-map name or buffer"},
    {Part::Registry, qxregitools::kStatusRegistryNotRegistered, "register map not registered"},
    {Part::Registry, qxregitools::kStatusRegistryVersionRequired, "register map needs a version"},
    {Part::Registry, qxregitools::kStatusRegistryNoVersions, "register map has no versions"},
    {Part::Registry, qxregitools::kStatusRegistryVersionTooOld,
     "register-map version older than the oldest compatible one"},

    // The register port, the instruction framework, the instruction FIFOs and the read requests.
    {Part::RegisterAccess, qxregport::kStatusReadTimedOut, "register-port read timed out"},
    {Part::RegisterAccess, qxregport::kStatusWriteTimedOut, "register-port write timed out"},
    {Part::RegisterAccess, qxregport::kStatusPortError, "register port reported an error"},
    {Part::RegisterAccess, qxregport::kStatusResetBusy, "register-port reset did not end"},
    {Part::RegisterAccess, qxregport::kStatusNoCredit, "register port gave no credit"},
    {Part::RegisterAccess, qxifw::kStatusBadDirectorySignature, "subsystem 0 is not a directory"},
    {Part::RegisterAccess, qxifw::kStatusDirectoryNotReady, "subsystem directory not ready"},
    {Part::RegisterAccess, qxifw::kStatusChildNotFound, "no FPGA element of that type and instance"},
    {Part::RegisterAccess, qxifw::kStatusElementTooOld, "FPGA element older than the software accepts"},
    {Part::RegisterAccess, qxifw::kStatusSoftwareTooOld, "software older than the FPGA element accepts"},
    {Part::RegisterAccess, qxifw::kStatusHardwareTooOld, "hardware format older than the driver's"},
    {Part::RegisterAccess, qxifw::kStatusDriverTooOld, "hardware needs a newer driver"},
    {Part::RegisterAccess, qxifw::kStatusInstructionFailed, "FPGA instruction failed"},
    {Part::RegisterAccess, qxifw::kStatusInstructionFailedOther, "FPGA instruction failed (unknown reason)"},
    {Part::RegisterAccess, qxififo::kStatusBadGeometry, "instruction-FIFO block geometry invalid or reset did not end"},
    {Part::RegisterAccess, qxififo::kStatusCreditTimeout, "no instruction-FIFO credit in time"},
    {Part::RegisterAccess, qxififo::kStatusResultTimeout, "no instruction-FIFO result in time"},
    {Part::RegisterAccess, qxififo::kStatusBadSignature, "instruction-FIFO block does not identify itself"},
    {Part::RegisterAccess, qxififo::kStatusIncompatible, "instruction-FIFO block version incompatible"},
    {Part::RegisterAccess, nQX9713K000::read_request::kStatusEndpointUnreachable, "FPGA endpoint unreachable"},
    // The instruction-framework requests (IfwIoctlImpl's codes): a session chooses its target once.
    {Part::InstructionTargets, -52013, "the session's instruction target is already chosen"},
    {Part::InstructionTargets, -52010, "the session has chosen no instruction target, or there is none of that code"},

    // The FPGA interface's peer-to-peer endpoints and the stream-kernel glue.
    {Part::PeerToPeer, qxvyr::kStatusNullOutput, "output pointer is null"},
    {Part::PeerToPeer, qxvyr::kStatusReservedByOther, "FIFO or endpoint reserved, or window already mapped"},
    {Part::PeerToPeer, qxvyr::kStatusDmaHardwareFault, "bridge or DMA wait timed out, or hardware fault"},
    {Part::PeerToPeer, qxvyr::kStatusUnsupported, "operation or variant not supported"},
    {Part::PeerToPeer, qxvyr::kStatusUnsupportedMode, "unsupported attribute or mode"},
    {Part::PeerToPeer, nQXP2P::kStatusNoNodeMemory, "no memory for a stream-kernel device or endpoint node"},
    {Part::PeerToPeer, nQXP2P::kStatusNoMethod, "no such method of the peer-to-peer interface"},
    {Part::PeerToPeer, nQXP2P::kStatusNotServed,
     "peer-to-peer interface kind not served, or call record of the wrong size"},
    {Part::PeerToPeer, nQXP2P::kStatusNoDevice, "no registered peer device with that identifier"},
    {Part::PeerToPeer, nQXP2P::kStatusNullOutput, "null output pointer of a stream-kernel registration"},
    {Part::PeerToPeer, nQXP2P::kStatusEndpointRegistered, "endpoint already registered under that device"},
    {Part::PeerToPeer, nQXP2P::kStatusNoEndpoint, "no registered endpoint with that identifier and kind"},
    {Part::PeerToPeer, nQXP2P::kStatusDeviceRegistered, "peer device already registered"},

    // The flash and its partitions.
    {Part::Flash, qxvyr::flash::kStatusFlashHardwareFault, "flash device fault"},
    {Part::Flash, qxvyr::flash::kStatusPartitionNotFound, "no such flash partition, or it is empty"},
    {Part::Flash, qxvyr::flash::kStatusStaleToken, "flash partition write token not current"},
    {Part::Flash, qxvyr::flash::kStatusPartitionProtected, "flash partition write-protected or a core partition"},
    {Part::Flash, qxvyr::flash::kStatusPartitionVolatile, "volatile flash partition cannot be stored"},
    {Part::Flash, qxvyr::flash::kStatusPartitionCrc, "flash CRC mismatch, or no valid partition table"},
    {Part::Flash, qxvyr::flash::kStatusCorePartitionMissing, "partition table lacks a core partition"},
    {Part::Flash, qxvyr::flash::kStatusNoTable, "no partition table to parse"},
    {Part::Flash, qxvyr::flash::kStatusTableTooOld, "partition table format older than supported"},
    {Part::Flash, qxvyr::flash::kStatusTableTooNew, "partition table needs a newer format"},
    // A partition's data goes through the driver's buffer for it; a partition below id 80 loaded
    // from the table has none, so only its size can be read.
    {Part::Flash, qxvyr::flash::kStatusPartitionBufferTooSmall,
     "the partition's data does not fit the driver's buffer for it: a partition below id 80 loaded from the table "
     "has none, so it cannot be read, only sized"},

    // The FPGA board object.
    {Part::FpgaBoard, wqtvyr::kStatusBridgeIdentityBeforeProgramming,
     "bridge identity wrong before programming the FPGA"},
    {Part::FpgaBoard, wqtvyr::kStatusFpgaTooOld, "FPGA older than the driver supports"},
    {Part::FpgaBoard, wqtvyr::kStatusDriverTooOldForFpga, "driver older than the FPGA supports"},
    {Part::FpgaBoard, wqtvyr::kStatusFpgaTooOldForCpld, "FPGA older than the CPLD supports"},
    {Part::FpgaBoard, wqtvyr::kStatusCpldTooOld, "CPLD older than the driver supports"},
    {Part::FpgaBoard, wqtvyr::kStatusDriverTooOldForCpld, "driver older than the CPLD supports"},
    {Part::FpgaBoard, qxvyr::kStatusDmaHardwareFault, "bridge or DMA not ready in time, or a hardware fault"},
    {Part::FpgaBoard, qxvyr::kStatusUnsupported, "operation or variant not supported"},
    {Part::FpgaBoard, qxvyr::kStatusSignatureMismatch, "FPGA signature wrong after a download"},
    {Part::FpgaBoard, qxvyr::kStatusResetTimeout, "the FPGA did not leave reset in time"},
    // The FPGA sessions, their FIFOs, buffers and downloads.
    {Part::FpgaSession, qxvyr::kStatusSignatureMismatch, "FPGA signature wrong after a download"},
    {Part::FpgaSession, qxvyr::kStatusDownloadRefused, "download refused: another personality is open"},
    {Part::FpgaSession, qxvyr::kStatusResetTimeout, "the FPGA did not leave reset in time"},
    {Part::FpgaSession, qxvyr::kStatusBufferTooLarge, "buffer above 32 bits outside whole-buffer mode"},
    {Part::FpgaSession, qxvyr::kStatusFifoBusy, "flash download in progress, or FIFO started without a buffer"},
    {Part::FpgaSession, qxvyr::kStatusInternalError, "internal error"},
    {Part::FpgaSession, qxvyr::kStatusWaitAborted, "wait aborted by a session reset or abort"},
    {Part::FpgaSession, qxvyr::kStatusNullOutput, "output pointer is null"},
    {Part::FpgaSession, qxvyr::kStatusReservedByOther, "FIFO or endpoint reserved by another owner"},
    {Part::FpgaSession, qxvyr::kStatusDmaHardwareFault, "bridge or DMA wait timed out, or hardware fault"},
    {Part::FpgaSession, qxvyr::kStatusNoFreeIrqNode, "no free interrupt node"},
    {Part::FpgaSession, qxvyr::kStatusUnsupported, "operation or variant not supported"},
    {Part::FpgaSession, qxvyr::kStatusUnsupportedMode, "unsupported attribute or mode"},
    {Part::FpgaSession, qxvyr::kStatusAlreadyMapped, "buffer already mapped"},
    {Part::FpgaSession, qxvyr::kStatusMappingCountFull, "buffer mapping count full"},
    // A download or a personality locks the caller's memory into a page list: a size of 0 has no
    // page to lock.
    {Part::FpgaSession, platform::kStatusPageLockFailed,
     "the caller's memory could not be locked into a page list; a size of 0 locks none"},

    // List mode.
    {Part::ListMode, listmodek::kStatusListModeNotSupported, "list mode not supported, or snooping already started"},
    {Part::ListMode, listmodek::kStatusReadDuringCompile, "read with nothing armed while a list is compiled"},
    {Part::ListMode, listmodek::kStatusListEngineTooOld, "list engine too old for the instruction"},
    {Part::ListMode, listmodek::kStatusListSoftwareTooOld, "list engine needs a newer list format"},

    // The device: its stages, readiness, self test and the board's records.
    {Part::Device, nQX9713K000::kStatusStageNotBuilt,
     "not initialised or not found: a stage of the device not built, or an object it hands out not there"},
    {Part::Device, nQX9713K000::kStatusNoEngineResources, "no engine resources (no instrument FPGA image)"},
    {Part::Device, nQX9713K000::kStatusUnknownLevel, "unknown readiness level"},
    {Part::Device, nQX9713K000::kStatusSelfTestNoAnswer, "self test: the bus returned nothing"},
    {Part::Device, nQX9713K000::kStatusSelfTestFailed, "self test: the board reports a failure"},
    {Part::Device, nQX9713K000::kStatusFpgaTooOld, "instrument FPGA older than the driver accepts"},
    {Part::Device, nQX9713K000::kStatusDriverTooOldForFpga, "instrument FPGA needs a newer driver"},
    {Part::Device, nQX9713K000::kStatusDriverTooOldForBoard, "driver older than the board supports"},
    {Part::Device, nQX9713K000::kStatusBoardTooOldForDriver,
     "board revision below 1, or older than the driver supports"},
    {Part::Device, nQX9713K000::kStatusDriverTooOldForCpld, "driver older than the CPLD supports"},
    {Part::Device, nQX9713K000::kStatusCpldTooOld, "CPLD older than the driver takes"},
    {Part::Device, nQX9713K000::kStatusStrapMismatch, "strap revision differs from the capability record"},
    {Part::Device, nQX9713K000::kStatusMissingData,
     "a mandatory capability record of the bridge missing, or a null session to snoop"},
    // The device hands the DSP blocks and the primitives out of objects its stages build.
    {Part::Device, cbak::kStatusObjectMissing,
     "a required object missing (register maps, engine resources, a primitive)"},

    // Reservation.
    {Part::Reservation, rfkyoreserve::kReservationFailure,
     "reservation failure (unknown policy, client or activity, or refused)"},
    {Part::Reservation, rfkyoreserve::kExclusiveResourceHeld, "an exclusive resource is held by another client"},
    {Part::Reservation, rfkyoreserve::kReferenceClockConflict,
     "requested reference clock settings conflict with a holder's"},

    // Routing, its requests and the PXI trigger routing matrix.
    {Part::Routing, routingHal::kStatusNullAddress, "a caller address of 0 where the request needs a list or a result"},
    {Part::Routing, qxark::kStatusTargetNotReached, "routing target not reached"},
    {Part::Routing, qxark::kStatusTerminalResetRefused, "terminal reset refused: a reserved route drives the terminal"},
    {Part::Routing, qxark::kStatusNoResetEdge, "no suitable reset edge"},
    {Part::Routing, qxark::kStatusReservationConflict, "route reservation conflicts with another route"},
    {Part::Routing, qxpxiroutingmatrix::kStatusNoHost, "route programmer without a routing-matrix host"},
    {Part::Routing, qxpxiroutingmatrix::kStatusBlockTooOld, "routing-matrix block too old"},
    {Part::Routing, qxpxiroutingmatrix::kStatusDriverTooOldForBlock, "routing-matrix block needs a newer driver"},
    {Part::Routing, qxpxiroutingmatrix::kStatusRegisterOutOfRange, "routing register above 2050"},
    {Part::Routing, qxpxiroutingmatrix::kStatusLineCountOutOfRange, "routing-matrix line count above its limit"},
    {Part::Routing, qxpxiroutingmatrix::kStatusVersionMismatch,
     "routing-matrix major version differs, or no version bound"},
    {Part::Routing, qxpxiroutingmatrix::kStatusDriverTooOld, "driver older than the routing matrix accepts"},
    {Part::Routing, qxpxiroutingmatrix::kStatusBlockOlderThanExpected, "routing matrix older than the driver accepts"},

    // DSP kernels.
    {Part::Dsp, qxdspcontrol::kStatusOperationNotOffered, "operation not offered by this DSP block variant"},
    {Part::Dsp, qxdspcontrol::kStatusElementMismatch, "FPGA element is not of the DSP block's type"},
    {Part::Dsp, qxdspcontrol::kStatusBlockTypeMismatch, "DSP block's type register names another variant"},
    {Part::Dsp, qxdspcontrol::kStatusBlockTypeUnknown, "DSP block type above the highest known"},
    {Part::Dsp, qxdspcontrol::kStatusBlockTooOld, "DSP block older than the driver accepts"},
    {Part::Dsp, qxdspcontrol::kStatusDriverTooOld, "DSP block needs a newer driver"},
    {Part::Dsp, qxdspcontrol::kStatusUnusableBlockValue, "DSP block reported an unusable value or shape"},
    {Part::Dsp, cbak::kStatusObjectMissing, "no engine resources for the DSP block"},

    // The primitive framework: the basecard bring-up, the IQ daughter cards' primitives and the
    // primitive manager, and the CPLD programming data stream.
    {Part::Primitives, platform::kStatusNullBuffer,
     "a null array with a nonzero count, or an empty one where the "
     "primitive needs one"},
    {Part::Primitives, cbak::kStatusObjectMissing,
     "a required object missing (register maps, an interface, a primitive, "
     "or a record the request points at)"},
    {Part::Primitives, cbak::kStatusOutOfRange,
     "a subsystem instance, side or listener kind out of range, or a "
     "reservation policy refused"},
    {Part::Primitives, cbak::kStatusIfwMemberMissing,
     "no settling-timer control (instruction-framework member missing)"},
    {Part::Primitives, cbak::kStatusPowerNotGood, "a basecard supply or rail did not report good"},
    {Part::Primitives, cbak::kStatusTooManySamples,
     "a value out of its range or not the primitive's: a sensor sample count or sum, a synthesizer field or component "
     "id, an OSCin frequency above 500 MHz"},
    {Part::Primitives, cbak::kStatusUnknownSensorChannel,
     "an unknown sensor channel or entry type, or a reference clock source other than Onboard, RefIn and Pxi"},
    {Part::Primitives, cbak::BasecardClockPrimitive::kStatusBadRefInFrequency,
     "RefIn frequency other than 10 MHz or 100 MHz"},
    {Part::Primitives, cbak::BasecardClockPrimitive::kStatusFpgaClocksUnlocked,
     "a clock did not lock (the FPGA clocks, or a PLL such as the DAC's)"},
    {Part::Primitives, cbak::BasecardClockPrimitive::kStatusPolicyConflict,
     "requested reference clock settings conflict with a holder's"},
    {Part::Primitives, cbak::Dac38j84Primitive::kStatusHeldByOther, "the converter is held by another client"},
    {Part::Primitives, cbak::JesdInitialization::kStatusLinkDown, "a JESD204 link did not come up"},
    {Part::Primitives, cbak::kStatusBadStream, "CPLD data stream: wrong marker or CRC"},
    {Part::Primitives, cbak::kStatusStreamTooShort, "CPLD data stream ran out before its records"},

    // Engine controls and the engine request families.
    {Part::Engines, qxwgen::kStatusWrongElement, "FPGA element is not a waveform-generation engine"},
    {Part::Engines, qxwgen::kStatusElementTooOld, "waveform-generation engine older than the driver accepts"},
    {Part::Engines, qxwgen::kStatusDriverTooOld, "waveform-generation engine needs a newer driver"},
    {Part::Engines, qxwgen::kStatusBadTraits, "engine capabilities unreadable or inconsistent"},
    {Part::Engines, qxmrecacq::kStatusElementTooOld, "multi-record acquisition engine older than the driver accepts"},
    {Part::Engines, qxmrecacq::kStatusDriverTooOld, "multi-record acquisition engine needs a newer driver"},
    {Part::Engines, qxmrecacq::kStatusRecordDoesNotFit, "default record does not fit into the acquisition memory"},
    {Part::Engines, nQX9713K000::nEngineFamilies::kStatusEngineNotInTree,
     "no engine of that kind and instance in the FPGA"},
    {Part::Engines, nQX9713K000::nEngineFamilies::kStatusNoInstructionTarget,
     "no instruction target for the engine, or an instruction-framework member missing"},

    // The VISA dispatcher's codes (the VISA standard's), printed in hexadecimal.
    {Part::Visa, nQX9713K000::kVisaNotInitialized, "VISA not initialized"},
    {Part::Visa, nQX9713K000::kVisaInvalidSpace, "invalid space"},
    {Part::Visa, nQX9713K000::kVisaUnaligned, "offset not aligned to the width"},
    {Part::Visa, nQX9713K000::kVisaInvalidMode, "invalid mode"},
    {Part::Visa, nQX9713K000::kVisaInvalidWidth, "invalid width for the space"},
    {Part::Visa, nQX9713K000::kVisaInvalidLength, "outside the space"},

    // Register maps by name.
    {Part::Arm, nQX9713K000::nArmOperations::kStatusValueTooWide, "value wider than 32 bits"},
};

// The parts each request family's operations reach, by the start of the operation's name; the
// longest start that matches wins, so an operation of a family that reaches several parts names
// the one it reaches.
struct OperationParts {
  // Compared with the first characters of the operation's name, case included. A row may hold a
  // family's start such as "wgen_", or a longer one that several operations can share, such as
  // "rfplat_getFlash".
  const char* start;
  // Replaces the set of a shorter matching row and adds nothing to it. "qxvyr_downloadToFlash"
  // therefore has FpgaSession and Flash, without the FpgaBoard and PeerToPeer of the "qxvyr_" row;
  // a part that still applies has to be repeated in the longer row.
  sim::Parts parts;
};

// The register-access part is in the set so that the codes of the register port and the
// instruction framework, which have their rows there, print with their meaning for an engine
// request. As bits this is 0x2000 for Engines and 0x4 for RegisterAccess, 0x2004 together.
constexpr sim::Parts kEngineFamily = Part::Engines | Part::RegisterAccess;
// The same pairing for the DSP requests: 0x800 for Dsp and 0x4 for RegisterAccess, 0x804 together.
constexpr sim::Parts kDspFamily = Part::Dsp | Part::RegisterAccess;

// The rows may stand in any order, since operationParts compares lengths; a family's general row
// stands first just for the reader. Platform is left out of the sets beside other parts because
// statusText falls back to it by itself. Naming it there would print the platform's words next to
// a part's own wherever both have a row for the code. A family without a row here gets every part,
// so its reused codes print several meanings.
constexpr OperationParts kOperationParts[] = {
    {"BasecardConfigV1_", Part::Primitives | Part::Reservation},
    {"wgen_", kEngineFamily},
    {"mra_", kEngineFamily},
    {"datapath_", kEngineFamily},
    {"zelksync_", kEngineFamily},
    {"p2p_", kEngineFamily | Part::PeerToPeer},
    {"usergen_", kEngineFamily},
    {"timer_", kEngineFamily},
    {"trig_", kEngineFamily},
    {"resampler_", kDspFamily},
    {"freqshift_", kDspFamily},
    {"digitalgain_", kDspFamily},
    {"digitaloffset_", kDspFamily},
    {"calindsp_", kDspFamily},
    {"caloutdsp_", kDspFamily},
    {"impairments_", kDspFamily},
    {"iqDataTrigger_", kDspFamily},
    {"equalizer_", kDspFamily},
    {"iqmanip_", Part::Primitives},
    {"IQConfigV1_", Part::Primitives},
    {"listmode_", Part::ListMode | Part::RegisterAccess},
    {"reservation_", Part::Reservation},
    {"ifw_", Part::InstructionTargets | Part::RegisterAccess},
    {"routing_", Part::Routing},
    {"arm_", Part::Arm | Part::Registry | Part::RegisterAccess},
    {"visapxipluginapalcodegen_", Part::Visa},
    {"pxiCooling_", Part::Platform},
    // The platform family: identity, self test and reset through the device, temperature and power
    // through the primitive manager, subsystem versions at an instruction-framework path, the flash
    // partitions through the partition manager.
    {"rfplat_", Part::Device | Part::Primitives | Part::RegisterAccess | Part::Flash},
    {"rfplat_getTemperature", Part::Primitives},
    {"rfplat_getModulePowerConsumption", Part::Primitives},
    {"rfplat_getSubSystemVersion", Part::RegisterAccess},
    {"rfplat_getFlash", Part::Flash},
    {"rfplat_readPartition", Part::Flash},
    {"rfplat_writePartition", Part::Flash},
    {"rfplat_deletePartition", Part::Flash},
    {"rfplat_getPartitionList", Part::Flash},
    {"rfplat_getSerialNumber", Part::Device},
    {"rfplat_getModuleRev", Part::Device},
    {"rfplat_getFirmwareRev", Part::Device},
    {"rfplat_getModulePartNumber", Part::Device},
    {"rfplat_checkInitializationStatus", Part::Device},
    {"rfplat_selfTest", Part::Device},
    {"rfplat_resetDevice", Part::Device},
    // The FPGA-session family: sessions, FIFOs, buffers and downloads over the FPGA board; the flash
    // image requests through the flash.
    {"qxvyr_", Part::FpgaSession | Part::FpgaBoard | Part::PeerToPeer},
    {"qxvyr_downloadToFpga", Part::FpgaSession | Part::FpgaBoard},
    {"qxvyr_downloadToFlash", Part::FpgaSession | Part::Flash},
    {"qxvyr_clearFlash", Part::FpgaSession | Part::Flash},
    {"qxvyr_setFlashAutoloadMode", Part::FpgaSession | Part::Flash},
    {"qxvyr_getFlashAutoloadMode", Part::FpgaSession | Part::Flash},
};

// The VISA standard's codes: 0xBFFF0000 and up as 32-bit words.
bool isVisaCode(int64_t code) {
  // The bounds are turned into signed 32-bit numbers because a code arrives sign-extended: the
  // range is -1073807360 to -1073741825. The flash's -1074098093 lies below it and stays decimal.
  // The same VISA word passed as a positive 64-bit number would fall outside.
  return code >= static_cast<int32_t>(0xBFFF0000u) && code <= static_cast<int32_t>(0xBFFFFFFFu);
}

// Scans the whole table for an exact match of part and code, which is cheap enough for text that
// is about to be printed. It does not try the platform's row when the part has none; statusText
// does that once it has asked all the parts, because a fallback here would mix the platform's
// words in with the real meaning of another part.
const Meaning* find(Part part, int64_t code) {
  for (const Meaning& entry : kMeanings) {
    // The address points into the constant table, so statusText can keep it without copying or
    // freeing anything.
    if (entry.part == part && entry.code == code) return &entry;
  }
  // Null is an ordinary answer here: the part has no words of its own for the code. Both callers
  // test for it.
  return nullptr;
}

} // namespace
} // namespace status_text

namespace sim {

// Works in three steps: collects the different meanings among the parts in `answered`, falls back
// to the platform's or to the sign of the code when there are none, and then puts the number in
// front. The result has words for every code, listed or not, so a caller can print it without a
// test.
std::string statusText(int64_t code, Parts answered) {
  using status_text::Meaning;
  // What the parts that may have answered mean by the code, each by its own row; the platform's
  // meaning where none of them has one (a part that answers a platform code in its own sense has
  // its row). The same words from several parts count once.
  const Meaning* found[static_cast<size_t>(Part::Count)];
  // Counts the filled entries of `found`; the entries behind it are uninitialised and must not be
  // read. One slot for each part is enough, since a part adds at most one meaning and the fallback
  // adds one just when the array is still empty.
  size_t count = 0;
  // Goes through the parts in the order of the enum, which is also the order of the printed
  // meanings: flash, number 4, comes before routing, number 10, whatever the order of the rows.
  // The loop ends before Count, which is no part.
  for (size_t index = 0; index < static_cast<size_t>(Part::Count); ++index) {
    const Part part = static_cast<Part>(index);
    // A part outside the set is not looked up, so its reuse of the number stays out of the text.
    const Meaning* meaning = answered.has(part) ? status_text::find(part, code) : nullptr;
    if (meaning == nullptr) continue;
    bool known = false;
    for (size_t other = 0; other < count; ++other) {
      // Compares the characters, not the pointers: equal literals in two rows need not share an
      // address.
      known = known || std::string_view(found[other]->text) == meaning->text;
    }
    // The first part with these words stands for the later ones, and its name is the one printed
    // if other meanings join it. qxvyr::kStatusNullOutput has the same words under PeerToPeer and
    // FpgaSession, so those two rows give one entry. kStatusReservedByOther is worded differently
    // in the two and gives two.
    if (!known) found[count++] = meaning;
  }
  // The platform is asked last so that a part's own sense of a platform code wins. For -51256 from
  // a part without a row for it, this finds "operation not provided". If Platform was in the set,
  // the loop has already asked it and the second lookup finds nothing new.
  if (count == 0) {
    if (const Meaning* platformMeaning = status_text::find(Part::Platform, code)) found[count++] = platformMeaning;
  }
  std::string meaning;
  if (count == 0) {
    // With no row at all the sign is what is left to go by: below 0 is an error, anything else a
    // warning. The number is still printed in front, so an unlisted code can be looked up
    // elsewhere.
    meaning = code < 0 ? "error without a listed meaning" : "warning";
  } else if (count == 1) {
    // A single meaning needs no part name, even when several parts share the words or the platform
    // supplied them.
    meaning = found[0]->text;
  } else {
    // Several meanings: each with the part whose it is.
    for (size_t index = 0; index < count; ++index) {
      // Uses the part stored in the row, not the loop's index, which here counts meanings: the
      // second meaning may belong to routing, number 10. The number of the part is the index into
      // kPartNames, hence the need to keep both in one order.
      const char* part = status_text::kPartNames[static_cast<size_t>(found[index]->part)];
      // Starts from a std::string so that the additions join text; two plain literals cannot be
      // added. Two meanings give "flash: ...; routing: ...", with the separator left out before
      // the first.
      meaning += std::string(index == 0 ? "" : "; ") + part + ": " + found[index]->text;
    }
  }
  // Holds the number alone; the meaning, whose length varies, is added as a std::string below. The
  // longest decimal int64_t takes 20 characters with its sign and the hexadecimal form takes 10,
  // so 48 leaves room for the closing zero.
  char text[48];
  // The value alone decides the form: a code in the VISA range prints in hexadecimal even when
  // Visa is not among the parts asked.
  if (status_text::isVisaCode(code)) {
    // The cast drops the sign extension, so -1073807360 prints as 0xBFFF0000 and not as 16 digits.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code));
  } else {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(code));
  }
  return std::string(text) + " (" + meaning + ")";
}

// For a caller that does not know who answered. Platform is in this set like the others, so its
// words are printed beside those of a part that gives the same code another meaning, and are not
// held back as a fallback. A caller that knows the parts gets a shorter and more exact text from
// the other overload.
std::string statusText(int64_t code) { return statusText(code, Parts::all()); }

std::string gateText(uint32_t gate) {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  // Compares with the device core's own constants, so the words follow if their numbers change. A
  // value that equals none of the three becomes "unknown" and keeps its number in the text, so a
  // gate state added to the core still shows up until it gets a word here.
  const char* meaning = gate == Core::kIOGateClosed   ? "closed"
                        : gate == Core::kIOGatePaused ? "paused"
                        : gate == Core::kIOGateOpen   ? "open"
                                                      : "unknown";
  return std::to_string(gate) + " (" + meaning + ")";
}

// Tries every row and keeps the longest start that matches, so a specific operation overrides its
// family without any order among the rows. The name has to be the full one with its family's
// prefix: "selfTest" alone would match no row and get every part.
Parts operationParts(std::string_view operation) {
  // The answer for a name that no row matches. Every part then counts as a possible source, which
  // may print several meanings but does not hide the right one.
  Parts parts = Parts::all();
  // The length of the best start so far. Beginning at 0 with a strict comparison, an empty start
  // could not win, and of two equal starts the earlier row would stay.
  size_t matched = 0;
  for (const status_text::OperationParts& entry : status_text::kOperationParts) {
    const std::string_view start(entry.start);
    // For "rfplat_selfTest" the family's row matches with 7 characters and the operation's own row
    // with 15, so the answer narrows from four parts to Device. The length is compared first,
    // which skips the text comparison for rows that could not win. An operation shorter than the
    // start is harmless: substr cuts at the end of the name, and the comparison fails.
    if (start.size() > matched && operation.substr(0, start.size()) == start) {
      // Set together with `matched`; a set kept without its length could be replaced by a shorter,
      // more general row further down.
      parts = entry.parts;
      matched = start.size();
    }
  }
  return parts;
}

// Widens the set when the code may have been handed on from the device's start. It compares
// numbers and cannot tell where the code came from: a part's own code that happens to equal a held
// one is widened too, and then prints more meanings than it needs. It does not narrow the set, so
// the meaning under the given parts stays in the text.
Parts withStages(Parts parts, int64_t code, const void* device) {
  // Code 0 leaves here because a stage that holds 0 would equal it and widen the parts of a plain
  // success. A null device, as Context has before a step stores one, has no stages to ask.
  if (code == 0 || device == nullptr) return parts;
  // The cast from void* does no conversion, so the pointer has to have been stored from a
  // tDeviceRfVyr*. One stored from a pointer to a base class could carry another address.
  const auto& started = *static_cast<const nQX9713K000::tDeviceRfVyr*>(device);
  // Addresses of statuses that belong to the device, used within this call and not kept. A stage
  // added to the device needs an entry here, or a code it hands on prints with the meaning of the
  // request's own parts.
  const nQXAPALS100::tStatus* held[] = {&started.getHardwareStatus(),      &started.getBasecardStatus(),
                                        &started.getIqDaughterCardStatus(), &started.getInstrumentFpgaStatus(),
                                        &started.getFatalStatus(),         &started.getOverallStatus()};
  for (const nQXAPALS100::tStatus* status : held) {
    // One match is enough, and every part is returned, not the stage's own, because a stage can
    // fail with the code of whatever it called. For a list-mode request the set grows from 0x84,
    // ListMode and RegisterAccess, to 0x1FFFF, all 17 parts.
    if (status->getCode() == code) return Parts::all();
  }
  // The manager may be null; the stage statuses above have then given the whole answer.
  if (auto* manager = started.getFpgaManager()) {
    // The board object and its CPLD manager keep statuses of their own beside the device's six, so
    // a code held in one of them is found even where no stage status has it.
    if (manager->getOwnStatus().getCode() == code || manager->getCpldManager().getOwnStatus().getCode() == code) {
      return Parts::all();
    }
  }
  // The device does not hold the code, so it is taken as the answer of the request's or the step's
  // own parts, and the caller's set stands.
  return parts;
}

} // namespace sim
