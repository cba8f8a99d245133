// The device fuzz target: short request sequences of every family of the three interfaces
// (instrument, FPGA session, cooling) on the device over the simulated board, started once. Each
// input opens fresh sessions (user files) of the interfaces its requests name, sends its requests,
// closes them, and checks what every sequence must leave behind. A session of each interface opened
// before a restart of the device stays open as the stale session requests may name instead.
//
// Input layout (little-endian), shorter inputs read as zeros past their end:
//   0      bits 0-2: requests in the sequence - 1; bits 4-7: kCostlyMark lets the requests that
//          carry it too run costly (encode sets it when one does)
//   then per request:
//     0-1  operation: index into the operations (modulo their number)
//     2    bits 0-1, sizes: 0 exact, 1 request one byte longer, 2 one byte shorter, 3 response one
//          byte shorter; bit 2 (kOnStaleSession): sent on the stale session; bit 3 (kRestartAfter):
//          the device restarts after it, so the input's sessions go stale with their contexts;
//          bits 4-7: kCostlyMark, in an input that carries it, lets a costly request (a reset, an
//          FPGA or flash download, a personality) or the restart run, else it is skipped
//     3... the request's bytes, as many as its exact size
//   the rest: the first bytes of the caller memory every address field points at (the arena)
//
// Address fields point into the arena at the offset their own low 16 bits give when the bytes the
// request gives them fit there, else at its start when they fit there, else at 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxdevfuzz {

inline constexpr size_t kArenaSize = 64 * 1024;
inline constexpr int kMostRequests = 8;
inline constexpr uint8_t kOnStaleSession = 4;
inline constexpr uint8_t kRestartAfter = 8;
inline constexpr uint8_t kCostlyMark = 0xA;

// The sizes byte of a request that may run costly: mark, stale and restart bits, sizes.
constexpr uint8_t costly(uint8_t bits) { return static_cast<uint8_t>(kCostlyMark << 4 | bits); }

// One operation of the fuzzed families: its name, code, sizes and interface.
struct Operation {
  const char* name;
  uint32_t code;
  uint16_t inSize;
  uint16_t outSize;
  uint8_t interface; // 0 instrument, 1 FPGA session, 2 cooling
};
const std::vector<Operation>& operations();

// Field offsets of an operation's request (-1 when it has none of that name) and its size.
int32_t fieldOffset(size_t operation, const char* field, uint16_t* size = nullptr);

struct Request {
  uint16_t operation = 0;
  uint8_t sizes = 0;
  std::vector<uint8_t> bytes; // the request at its exact size
};
std::vector<uint8_t> encode(const std::vector<Request>& requests, const std::vector<uint8_t>& arena);

// Whether the input has a marked costly request or restart.
bool mayRunCostly(const std::vector<uint8_t>& input);

// Inputs run, requests sent, and responses with status 0.
uint64_t inputsRun();
uint64_t requestsSent();
uint64_t requestsServed();
// Restarts the harness made: the stale sessions', marked ones, and after an image was replaced.
uint64_t restartsRun();

} // namespace qxdevfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
