// The device fuzz target: short request sequences of the platform, basecard and IQ configuration
// families on the device over the simulated board, started once. Each input opens a fresh session
// (a user file), sends its requests, closes it, and checks what every sequence must leave behind.
//
// Input layout (little-endian), shorter inputs read as zeros past their end:
//   0      requests in the sequence - 1 (modulo 4)
//   then per request:
//     0    operation: index into the families' operations (modulo their number)
//     1    sizes: 0 exact, 1 request one byte longer, 2 one byte shorter, 3 response one byte shorter
//     2... the request's bytes, as many as its exact size
//   the rest: the first bytes of the caller memory every address field points at (the arena)
//
// Address fields point into the arena when the bytes the request gives them fit in it, else at 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxdevfuzz {

inline constexpr size_t kArenaSize = 64 * 1024;

// One operation of the fuzzed families: its code, sizes and request fields by name.
struct Operation {
  const char* name;
  uint32_t code;
  uint16_t inSize;
  uint16_t outSize;
};
const std::vector<Operation>& operations();

// Field offsets of an operation's request (-1 when it has none of that name) and its size.
int32_t fieldOffset(size_t operation, const char* field, uint16_t* size = nullptr);

struct Request {
  uint8_t operation = 0;
  uint8_t sizes = 0;
  std::vector<uint8_t> bytes; // the request at its exact size
};
std::vector<uint8_t> encode(const std::vector<Request>& requests, const std::vector<uint8_t>& arena);

// Inputs run, requests sent, and responses with status 0.
uint64_t inputsRun();
uint64_t requestsSent();
uint64_t requestsServed();

} // namespace qxdevfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
