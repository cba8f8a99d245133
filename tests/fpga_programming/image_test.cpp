// The FPGA image the driver carries and the generator that makes it and its variants, and the
// flash download manager of a board without flash downloads.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lz4.h>

#include "fpga_image.h"
#include "fpga_interface/flash/flash_download_manager.h"
#include "fpga_interface/programming/built_in_image.h"

namespace qxtest {
namespace {

using tStatus = nQXAPALS100::tStatus;

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t index) {
  const uint8_t* p = &bytes[4 * index];
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::vector<uint8_t> decodeBuiltIn() {
  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  std::vector<uint8_t> bytes(24426256);
  const int decoded =
      LZ4_decompress_safe(reinterpret_cast<const char*>(image.data), reinterpret_cast<char*>(bytes.data()),
                          static_cast<int>(image.compressedSize), static_cast<int>(bytes.size()));
  bytes.resize(decoded < 0 ? 0 : static_cast<size_t>(decoded));
  return bytes;
}

TEST(FpgaImageTest, TheBuiltInImageIsARawBitstreamOfTheBoardsSize) {
  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  EXPECT_EQ(image.decodedSize, 24426256u);
  EXPECT_GT(image.compressedSize, 10u * 1024); // tens of KB
  EXPECT_LT(image.compressedSize, 100u * 1024);
  const std::vector<uint8_t> bytes = decodeBuiltIn();
  ASSERT_EQ(bytes.size(), 24426256u);
  // Padding, the bus-width detection pattern, the sync word.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(wordAt(bytes, i), 0xFFFFFFFFu) << i;
  EXPECT_EQ(wordAt(bytes, 8), 0x000000BBu);
  EXPECT_EQ(wordAt(bytes, 9), 0x11220044u);
  EXPECT_EQ(wordAt(bytes, 12), 0xAA995566u);
  // The frame data: a type-1 packet for the frame-data register, then a type-2 packet with the
  // count of everything up to the closing packets; it starts with the tag.
  const size_t words = bytes.size() / 4;
  EXPECT_EQ(wordAt(bytes, 24), 0x30004000u);
  EXPECT_EQ(wordAt(bytes, 25) >> 29, 2u);
  const uint32_t frameWords = wordAt(bytes, 25) & 0x07FFFFFF;
  EXPECT_EQ(26 + frameWords + 18, words);
  EXPECT_EQ(wordAt(bytes, 26), fpgaimage::kTagMagic);
  EXPECT_EQ(wordAt(bytes, 28), 0x20081713u); // the version pair the loaded FPGA reports
  EXPECT_EQ(wordAt(bytes, 29), 0x16042718u);
  // Closed with a desynchronise command and no-ops.
  EXPECT_EQ(wordAt(bytes, words - 18), 0x30008001u);
  EXPECT_EQ(wordAt(bytes, words - 17), 0x0000000Du);
  EXPECT_EQ(wordAt(bytes, words - 1), 0x20000000u);
}

TEST(FpgaImageTest, TheGeneratorGivesTheSameBytesEveryTime) {
  const fpgaimage::ImageOptions options;
  std::string why;
  const std::vector<uint8_t> bitstream = fpgaimage::buildBitstream(options, why);
  EXPECT_EQ(bitstream, decodeBuiltIn());
  const std::vector<uint8_t> block = fpgaimage::compressBlock(bitstream);
  EXPECT_EQ(block, fpgaimage::compressBlock(bitstream));
  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  EXPECT_EQ(block, std::vector<uint8_t>(image.data, image.data + image.compressedSize));
}

TEST(FpgaImageTest, VariantsAndOptionsTheGeneratorRefuses) {
  const struct {
    const char* name;
    uint64_t size;
    uint32_t layoutWords;
    std::vector<uint32_t> layout;
    bool built;
  } cases[] = {
      {"a small image", 4096, 56, {}, true},
      {"a layout that fills its area", 4096, 3, {7, 8, 9}, true},
      {"a layout longer than its area", 4096, 2, {7, 8, 9}, false},
      {"no multiple of 4", 4098, 56, {}, false},
      {"too small for head, tag and tail", 4 * (26 + 8 + 18) - 4, 0, {}, false},
      {"just large enough", 4 * (26 + 8 + 18), 0, {}, true},
      {"frame data beyond a type-2 count", uint64_t(4) * (0x08000000 + 26 + 18), 0, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fpgaimage::ImageOptions options;
    options.size = c.size;
    options.layoutWords = c.layoutWords;
    options.layout = c.layout;
    std::string why;
    // A refusal comes before anything is allocated (the last case would need half a gigabyte).
    const std::vector<uint8_t> bytes = fpgaimage::buildBitstream(options, why);
    EXPECT_EQ(!bytes.empty(), c.built);
    if (c.built) {
      EXPECT_EQ(bytes.size(), c.size);
      // The tag's length counts the whole area; the layout's words open it, zeros follow.
      EXPECT_EQ(wordAt(bytes, 27), 8 + c.layoutWords);
      for (uint32_t i = 0; i < c.layoutWords; ++i) {
        EXPECT_EQ(wordAt(bytes, 34 + i), i < c.layout.size() ? c.layout[i] : 0u) << i;
      }
    }
    EXPECT_EQ(why.empty(), c.built);
  }
}

TEST(FlashDownloadManagerTest, EveryOperationIsRefusedAsUnsupported) {
  qxvyr::FlashDownloadManagerNoFlash manager;
  qxvyr::FlashDownloadManager& flash = manager;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  const struct {
    const char* name;
    int64_t before;
    int64_t after;
  } cases[] = {
      {"success becomes -63193", 0, -63193},
      {"a warning becomes -63193", 17, -63193},
      {"an error stays", -5, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int operation = 0; operation < 5; ++operation) {
      tStatus status;
      if (c.before != 0) status.setCode(c.before, "test", "test", 1);
      switch (operation) {
      case 0: flash.downloadToFlash(bytes, sizeof bytes, status); break;
      case 1: flash.setFlashAutoloadMode(1, status); break;
      case 2: EXPECT_EQ(flash.getFlashAutoloadMode(status), 0xFFFFFFFFu); break;
      case 3: flash.clearFlash(status); break;
      case 4: flash.clearFirstSector(status); break;
      }
      EXPECT_EQ(status.getCode(), c.after) << "operation " << operation;
    }
  }
}

} // namespace
} // namespace qxtest
