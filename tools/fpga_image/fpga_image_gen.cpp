// fpga_image_gen OUTPUT.cpp NAMESPACE SYMBOL: builds the board's FPGA image with the default options,
// compresses it and writes it as a C++ source of read-only data.
#include <cstdio>
#include <string>

#include "fpga_image.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fpga_image_gen OUTPUT.cpp NAMESPACE SYMBOL\n");
    return 2;
  }
  const fpgaimage::ImageOptions options;
  std::string why;
  const std::vector<uint8_t> bitstream = fpgaimage::buildBitstream(options, why);
  if (bitstream.empty()) {
    std::fprintf(stderr, "fpga_image_gen: %s\n", why.c_str());
    return 1;
  }
  const std::vector<uint8_t> block = fpgaimage::compressBlock(bitstream);
  if (block.empty()) {
    std::fprintf(stderr, "fpga_image_gen: the bitstream could not be compressed\n");
    return 1;
  }
  const std::string text = fpgaimage::cppSource(block, bitstream.size(), argv[2], argv[3]);
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "fpga_image_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
