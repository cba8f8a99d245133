// The request fuzz target: one request per input to one of the device's interfaces (the instrument,
// FPGA-session and cooling interfaces, and the test table's interface whose wired operations reach
// the entry guard), in the device state the input chooses.
//
// Input layout (little-endian), shorter inputs read as zeros past their end:
//   0      interface: 0 instrument, 1 FPGA session, 2 cooling, 3 test (modulo 4)
//   1      state: bits 0-1 the gate (0 and 3 open, 1 paused, 2 closed), bit 2 copy-in fails,
//          bit 3 copy-out fails, bit 4 the session is of an older generation, bit 5 the session
//          holds a list-mode session, bit 6 resuming its snooping fails, bit 7 a fatal status
//   2      bits 0-3: readiness stages 1 to 4 failed
//   3      the operation's own behaviour: bit 0 it sets an error, bit 1 it enters a nested guard at
//          level (bits 2-4); with bit 1, bit 5: when it holds the ioctl mutex, a sleep transition on
//          a second thread first pauses the gate and waits for the references to drain
//   4-7    request code
//   8-9    request size, 10-11 response size (each at most kMaxSize)
//   12...  request bytes (zeros past the input's end)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxfuzz {

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint32_t kMaxSize = 1024;

struct Input {
  uint8_t interface = 0;
  uint8_t state = 0;
  uint8_t stages = 0;
  uint8_t behaviour = 0;
  uint32_t code = 0;
  uint16_t inSize = 0;
  uint16_t outSize = 0;
  std::vector<uint8_t> request;

  std::vector<uint8_t> bytes() const;
};

// The operations the corpus starts from, per interface: code, sizes and the status offset (-1 for
// none), from the catalogs of the driver's table and of the test table.
struct Known {
  uint8_t interface;
  uint32_t code;
  uint16_t inSize;
  uint16_t outSize;
  int32_t statusOffset;
};
std::vector<Known> knownOperations();

// How many inputs reached a wired operation's body so far, and how many of them ran a sleep
// transition beside it.
uint64_t bodyRuns();
uint64_t transitionRuns();

} // namespace qxfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
