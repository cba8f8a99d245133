// The FPGA image the driver carries: one raw LZ4 block (no frame, no size prefix) in read-only data,
// which decodes to the board's configuration bitstream. The build makes it (tools/fpga_image).
#pragma once

#include <stdint.h>

namespace wqtvyr {

extern const unsigned char kBuiltInFpgaImage[];
extern const uint32_t kBuiltInFpgaImageSize;
extern const uint32_t kBuiltInFpgaImageDecodedSize;

struct BuiltInFpgaImage {
  const unsigned char* data;
  uint32_t compressedSize;
  uint32_t decodedSize;
};

inline BuiltInFpgaImage getBuiltInFpgaImage() {
  return BuiltInFpgaImage{kBuiltInFpgaImage, kBuiltInFpgaImageSize, kBuiltInFpgaImageDecodedSize};
}

} // namespace wqtvyr
