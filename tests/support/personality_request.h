// A configure-personality request as user mode builds it: the 48-byte header (register offsets,
// open flags, refusal code, expected signature), the 37-byte FIFO descriptions and a small bitfile
// whose tag makes the simulated FPGA report a signature and take the board's personality layout.
// Shared by the tests, the benchmarks and the command-line program; no test framework.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board/fpga/personality_control.h"
#include "fpga_image.h"
#include "request_interface/operations.h"

namespace qxtest {

struct PersonalityDescription {
  // FIFO description: number, kind (0 target-to-host, 1 host-to-target, 2 peer-to-peer sink, 3
  // peer-to-peer source), register base in the FPGA window, and a sink's window (offset in BAR 0,
  // size).
  struct Fifo {
    uint32_t number;
    uint8_t kind;
    uint32_t base;
    uint32_t windowOffset = 0;
    uint32_t windowSize = 0;
  };

  // Where the default simulated board puts the personality's registers.
  uint32_t control = 0x2020;
  uint32_t reset = 0x2024;
  uint32_t irq = 0x2000;
  uint32_t signatureRegister = 0x2010;
  uint32_t hmb = 0x3000;
  uint32_t flags = 0;
  int32_t refusalCode = -61141;
  std::array<uint32_t, 4> signature = {0x7E570001, 0x7E570002, 0x7E570003, 0x7E570004};
  // The signature the bitfile's tag makes the FPGA report.
  std::array<uint32_t, 4> bitfileSignature = {0x7E570001, 0x7E570002, 0x7E570003, 0x7E570004};
  // The board's defaults: 0 pattern source, 1 checking sink, 2 -> 3 loopback.
  std::vector<Fifo> fifos = {{0, 0, 0x1000}, {1, 1, 0x1010}, {2, 1, 0x1020}, {3, 0, 0x1030}};
  // How long the personality stays in reset after the bitfile's reload (the tag's layout).
  uint32_t resetAfterReloadMs = 5;
  uint64_t bitfileBytes = 16 * 1024;
};

// The request's three buffers; the request points into them, so they outlive it.
struct PersonalityRequest {
  using Request = nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Request;

  explicit PersonalityRequest(const PersonalityDescription& p) {
    for (uint32_t word : {p.control, p.reset, p.irq, p.signatureRegister, p.hmb, 0u, p.flags,
                          static_cast<uint32_t>(p.refusalCode)}) {
      put(header, word);
    }
    for (uint32_t word : p.signature) put(header, word);
    for (const PersonalityDescription::Fifo& f : p.fifos) {
      const size_t at = fifos.size();
      fifos.resize(at + 37);
      fifos[at] = 1;  // a FIFO resource
      fifos[at + 1] = f.kind;
      std::memcpy(&fifos[at + 16], &f.number, 4);
      std::memcpy(&fifos[at + 20], &f.base, 4);
      fifos[at + 28] = 1;  // enabled
      std::memcpy(&fifos[at + 29], &f.windowOffset, 4);
      std::memcpy(&fifos[at + 33], &f.windowSize, 4);
    }
    fpgaimage::ImageOptions image;
    image.size = p.bitfileBytes;
    image.layoutWords = board::fpga::kLayoutWordCount;
    std::copy(p.bitfileSignature.begin(), p.bitfileSignature.end(), image.signature);
    board::fpga::PersonalityControlConfig layout;
    layout.reloadResetMs = p.resetAfterReloadMs;
    image.layout = board::fpga::layoutWords(layout);
    bitfile = fpgaimage::buildBitstream(image, why);
  }

  Request request() const {
    Request r{};
    r.personality = reinterpret_cast<uint64_t>(header.data());
    r.personalitySize = static_cast<uint32_t>(header.size());
    r.fifos = fifos.empty() ? 0 : reinterpret_cast<uint64_t>(fifos.data());
    r.fifosSize = static_cast<uint32_t>(fifos.size());
    r.bitfile = reinterpret_cast<uint64_t>(bitfile.data());
    r.bitfileSize = static_cast<uint32_t>(bitfile.size());
    return r;
  }

  std::vector<uint8_t> header;
  std::vector<uint8_t> fifos;
  std::vector<uint8_t> bitfile;
  // Why the bitfile is empty, when it is.
  std::string why;

private:
  static void put(std::vector<uint8_t>& bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
};

} // namespace qxtest
