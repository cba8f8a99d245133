// The FPGA image the driver carries: a configuration bitstream in raw form (padding, bus-width
// detection pattern, sync word, type-1 packets, one type-2 frame-data packet, closing no-ops), with
// a tag of ours at the start of the frame data, compressed as one raw LZ4 block.
//
// The build runs fpga_image_gen to put the board's image into the driver object; tests build
// variants with the same routines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fpgaimage {

// Stream words (big-endian in the byte stream).
inline constexpr uint32_t kPadWord = 0xFFFFFFFFu;
inline constexpr uint32_t kBusWidthWord1 = 0x000000BBu;
inline constexpr uint32_t kBusWidthWord2 = 0x11220044u;
inline constexpr uint32_t kSyncWord = 0xAA995566u;
inline constexpr uint32_t kNoop = 0x20000000u;

// The tag: what the simulated board reads from the frame data to know what it has been loaded with.
//   word 0        kTagMagic
//   word 1        the tag's length in words (kTagHeaderWords + personality layout words)
//   word 2, 3     the FPGA version and oldest compatible version the loaded FPGA reports
//   words 4-7     the personality signature
//   words 8-...   the personality layout (ImageOptions::layout, then zeros)
inline constexpr uint32_t kTagMagic = 0x51584254u; // "QXBT"
inline constexpr uint32_t kTagHeaderWords = 8;

struct ImageOptions {
  // The whole bitstream in bytes, a multiple of 4.
  uint64_t size = 24426256;
  uint32_t version = 0x20081713;
  uint32_t oldestCompatibleVersion = 0x16042718;
  uint32_t signature[4] = {0x9713B17Eu, 0x51584254u, 0x00000001u, 0x20081713u};
  uint32_t layoutWords = 56;
  // The first words of the layout area (the personality describing itself); the rest are zeros.
  std::vector<uint32_t> layout;
  // The device identifier written by a type-1 packet before the frame data.
  uint32_t deviceIdentifier = 0x03651093;
};

// The fixed words around the frame data.
inline constexpr uint64_t kHeadWords = 26;
inline constexpr uint64_t kTailWords = 18;

// The bitstream; empty (with why set) when the options cannot be met: a size that is no multiple of
// 4 or too small for the head, the tag and the tail, frame data above the type-2 count field, or a
// layout longer than the layout area.
std::vector<uint8_t> buildBitstream(const ImageOptions& options, std::string& why);

// One raw LZ4 block (no frame, no size prefix) at the highest compression level; the same bytes
// on every run. Empty when the input is too large for a block.
std::vector<uint8_t> compressBlock(const std::vector<uint8_t>& bytes);

// Writes a C++ source that defines the compressed image as read-only data:
//   namespace <nameSpace> { extern const unsigned char <symbol>[]; extern const uint32_t
//   <symbol>Size; extern const uint32_t <symbol>DecodedSize; }
std::string cppSource(const std::vector<uint8_t>& block, uint64_t decodedSize, const std::string& nameSpace,
                      const std::string& symbol);

} // namespace fpgaimage
