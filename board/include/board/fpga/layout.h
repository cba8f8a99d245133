// Where the FPGA's blocks lie in BAR 0 of the simulated board.
//
// The register window starts at BAR offset 0x10000; register-map bases are offsets inside it.
// In it lie the FPGA base block (identity, interrupt status, flash controller, the instruction-FIFO
// block at 0x2000, the instruction rings at 0x8000) and, from 0x10000 on, the six endpoints of
// 0x4000 bytes each. The register port takes the last 0x8000 bytes of the window (its first four
// registers are the routing registers of the module map). The upper window follows at 0x40000, and
// the soft sink window at 0x80000.
#pragma once

#include <cstdint>

namespace board::fpga {

inline constexpr uint64_t kBarSize = 0x100000;
inline constexpr uint64_t kRegisterWindow = 0x10000;
inline constexpr uint64_t kRegisterWindowSize = 0x30000;
inline constexpr uint64_t kUpperWindow = 0x40000;
inline constexpr uint64_t kUpperWindowSize = 0x40000;
// The soft sink window: the memory the peer-to-peer sinks of the bridge receive into.
inline constexpr uint64_t kSoftSinkWindow = 0x80000;
inline constexpr uint64_t kSoftSinkWindowSize = 0x80000;

inline constexpr uint64_t kInstructionFifoBlock = kRegisterWindow + 0x2000;
inline constexpr uint64_t kInstructionRings = kRegisterWindow + 0x8000;
inline constexpr uint64_t kRegisterPort = 0x38000;
inline constexpr uint64_t kRegisterPortSize = 0x8000;

// Endpoint bases inside the register window, and where each endpoint's read-request interface lies.
inline constexpr uint64_t kEndpointSize = 0x4000;
enum class Endpoint { Private, CoreBaseband, RxBaseband, TxBaseband, RxDaughterCard, TxDaughterCard, Count };
inline constexpr uint64_t endpointBase(Endpoint endpoint) {
  switch (endpoint) {
  case Endpoint::CoreBaseband: return 0x10000;
  case Endpoint::TxBaseband: return 0x14000;
  case Endpoint::RxBaseband: return 0x18000;
  case Endpoint::RxDaughterCard: return 0x1C000;
  case Endpoint::TxDaughterCard: return 0x20000;
  case Endpoint::Private: return 0x24000;
  default: return 0;
  }
}
inline constexpr uint64_t kReadRequestInterface = 0x3FC0;
// Every endpoint's identity block (signature, version, oldest compatible version, scratch).
inline constexpr uint64_t kEndpointIdentity = 0x3FF0;
// The control CPLD, reached through the core-baseband endpoint.
inline constexpr uint64_t kControlCpld = 0x10800;
inline constexpr uint64_t readRequestPort(Endpoint endpoint) {
  return kRegisterWindow + endpointBase(endpoint) + kReadRequestInterface;
}

} // namespace board::fpga
