// What the harness knows of each operation of the catalog: its caller memory, its guard level, and
// what it does to the device, the personality and the FPGA waits; the codes that end a wait.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "format.h"
#include "qxclient/catalog.h"
#include "report.h"

namespace qxdevfuzz {

inline constexpr size_t kCanary = 32;
inline constexpr uint64_t kUnsizedRoom = 16 * 1024;
inline constexpr uint8_t kCanaryByte = 0x5A;
// Requests that leave what they build once for reuse, bounded by the board's elements: the
// waveform control's download buffer (sized by its traits), the routing tables' room for routes, a
// list engine's compile resources (one per list engine). Such an input runs twice, as a settling
// setter's does, and must leave the heap the second time as the first.
inline constexpr const char* kBuiltOnce[] = {"wgen_initiateDownload", "routing_calculateRoute", "routing_calculateResetTerminal",
                                      "listmode_setContext"};
// Requests that reprogram the board or rewrite its flash cost about a full start (a third of a
// second, a few under the sanitizers): they run only when both the input and their header carry
// kCostlyMark, else they are skipped.
inline constexpr const char* kCostly[] = {"rfplat_resetDevice", "qxvyr_downloadToFpga", "qxvyr_configurePersonalityWqt",
                                   "qxvyr_downloadToFlash", "qxvyr_clearFlash"};


struct Memory {
  int32_t address;       // offset of the address field
  int32_t sizeField;     // offset of the field that sizes it, -1 for a fixed size
  uint16_t sizeFieldSize;
  uint64_t fixedSize;    // the number when no field sizes it
  int32_t unitField;     // offset of a field giving the unit, -1 for a number
  uint16_t unitFieldSize;
  uint64_t unit;
  bool sized;            // false: the request does not size it
};

struct Known {
  Operation operation;
  const qxclient::OperationRecord* record;
  std::vector<Memory> memory;
  bool partition;         // reaches the partition manager
  bool repeated;          // teaches a settling handler: run twice
  bool reset;             // replaces the settling handlers
  bool costly;            // reprograms the board or its flash
  uint8_t interface;      // index into the catalog's interfaces
  int32_t statusOffset;   // of the response's status
  int32_t callerStatus;   // of the request's status, -1 when it has none
  int level;              // 0-4 for the entry guard at that level, else one of the Level values
  bool routing;           // of the routing family
  int32_t waitTimeout = -1; // of an FPGA wait's timeout (interrupt or FIFO wait), -1 for none
  bool configure = false;   // configures a personality
  bool download = false;    // an explicit download of the FPGA
  bool quiet = false;       // changes no personality and no FPGA lock's writer runs for it
  bool endsWaits = false;   // ends every FPGA wait (-50405): a writer of the FPGA lock or the waits' abort
  bool release = false;     // gives back a personality (ends the waits when it is the last, with a reset)
  bool givesBackFifo = false; // gives back, stops or unlocks a FIFO of its session
  bool endsFifoRun = false;   // stops or unlocks a FIFO of its session: its waits answer -52010
  bool mayRaise = false;    // writes registers: may let bits pending on the board through
  bool fifoWait = false;    // a FIFO's wait for its data
  bool fifoOp = false;      // a FIFO request: may move data another FIFO's wait is for
  bool leavesAbort = false; // the waits' abort: its code stays on the FIFOs until a writer or a
                            // transition lifts it
  int32_t timedOutOffset = -1; // of a wait's response flag
  // Response fields that hold a handle the driver or the platform numbers (a route's, a reservation
  // client's, a P2P endpoint's, which the stream service numbers on as a configure after a stop and
  // start registers the endpoints again): the replay judge's digest leaves them out, as a replay runs
  // after runs that took numbers before it.
  std::vector<std::pair<uint16_t, uint16_t>> handles = {}; // offset, size
};

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
inline constexpr uint32_t kNoIrqBase = 0xFFFFFFFFu;
// What ends an FPGA wait: a writer of the FPGA lock or the waits' abort, and the device's abort (a
// reset, a stop, a power-down).
inline constexpr int32_t kWaitAborted = -50405;
inline constexpr int32_t kDeviceEnded = -1074097799;
// An interrupt wait's answer when the interrupts are off (no personality's block enabled), with
// every bit asserted, as for any wait refused before it began.
inline constexpr int32_t kIrqsOff = -52010;
// A FIFO wait's answer when its own session stopped or unlocked the FIFO it waited in, as a wait sent
// after them answers; and any FIFO request's whose session gave the FIFO back after its lookup.
inline constexpr int32_t kFifoNotStarted = -52010;
// A FIFO request's answer for a FIFO beyond the table (none left once an image replaced it).
inline constexpr int32_t kFifoBeyondTable = -52005;
// A FIFO request's answer for a FIFO another session holds.
inline constexpr int32_t kFifoReservedByOther = -63082;
inline constexpr uint32_t kRefusedBits = 0xFFFFFFFFu;
// FPGA-session requests that leave a wait of another client alone: they end no wait, write no
// register and replace nothing.
inline constexpr const char* kQuietFpgaRequests[] = {"qxvyr_read32", "qxvyr_readBlock", "qxvyr_getAttribute32",
                                              "qxvyr_isSessionValid", "qxvyr_getP2PEndpointId",
                                              "qxvyr_getMemoryMappedIoWindowSize", "qxvyr_irqNodeReserve",
                                              "qxvyr_waitOnIrqs", "qxvyr_getFlashAutoloadMode"};
// Those that end every wait, and those that give back, stop or unlock a FIFO of their session.
inline constexpr const char* kWaitEnders[] = {"qxvyr_configurePersonalityWqt", "qxvyr_downloadToFpga", "qxvyr_reset",
                                       "qxvyr_abort", "qxvyr_abortWaits"};
inline constexpr const char* kFifoGivers[] = {"qxvyr_unreserveFifo", "qxvyr_unlockFifoBuffer", "qxvyr_stopFifo",
                                       "qxvyr_releasePersonality"};
inline constexpr const char* kFifoStoppers[] = {"qxvyr_unlockFifoBuffer", "qxvyr_stopFifo"};
inline constexpr const char* kRegisterWriters[] = {"qxvyr_write32", "qxvyr_writeBlock", "qxvyr_clientFunctionCall"};

// Levels other than the guard's 0-4 (as the catalog spells them: "4, no list", "IO, FPGA session",
// "by FIELD (...)").
enum Level : int { kGuardByField = 5, kReferenceOnly, kMutexAfterReference, kFpgaSession, kUnguarded };

inline int levelOf(const char* level) {
  if (level[0] >= '0' && level[0] <= '4') return level[0] - '0';
  if (std::strcmp(level, "IO") == 0) return kReferenceOnly;
  if (std::strncmp(level, "IO,", 3) == 0) return kFpgaSession;
  if (std::strcmp(level, "mutex") == 0) return kMutexAfterReference;
  if (std::strcmp(level, "none") == 0) return kUnguarded;
  if (std::strncmp(level, "by ", 3) == 0) return kGuardByField;
  broken("a level the harness does not know", level);
}

inline constexpr int32_t kDeviceNotReady = -52022;
inline constexpr uint32_t kShutdownSourceEnable = 0x800;

} // namespace qxdevfuzz
