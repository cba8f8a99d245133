// Spoilt bitfiles of the board's layout, each through a configure that always downloads and through
// an explicit download of a session holding nothing: the request fails, then a reset of the device
// answers 0 and a good personality configures after it from a new session. One client's bitfile
// never takes the device from the others for longer than a reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "device_core/fpga_claims.h"
#include "kalsim/user.h"

namespace {

namespace spoilops = nQX9713K000::nRequests;

constexpr const char* kSpoilInstrument = "qx9713k_qx9713k";
constexpr uint32_t kAlwaysDownload = 0x20000000;
// Stream words of the layout: the type-2 header with the frame count, the sync word, then the tag
// (magic, length in words, version, oldest compatible version).
constexpr size_t kSyncWordAt = 12;
constexpr size_t kType2At = 25;
constexpr size_t kTagLengthAt = 27;
constexpr size_t kTagVersionAt = 28;
constexpr size_t kTagOldestAt = 29;

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t word) {
  const uint8_t* p = &bytes[word * 4];
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void putWord(std::vector<uint8_t>& bytes, size_t word, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[word * 4 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

struct Spoil {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> spoil;
};

const std::vector<Spoil>& spoils() {
  static const std::vector<Spoil> table = {
      {"four garbage bytes", [](std::vector<uint8_t>& b) { b = {0xDE, 0xAD, 0xBE, 0xEF}; }},
      {"the head only", [](std::vector<uint8_t>& b) { b.resize((kType2At + 1) * 4); }},
      {"cut in half", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }},
      {"a tag length of 0", [](std::vector<uint8_t>& b) { putWord(b, kTagLengthAt, 0); }},
      {"a tag length of all ones", [](std::vector<uint8_t>& b) { putWord(b, kTagLengthAt, 0xFFFFFFFFu); }},
      {"a frame count past the data",
       [](std::vector<uint8_t>& b) { putWord(b, kType2At, wordAt(b, kType2At) + 1024); }},
      {"a frame count of 0", [](std::vector<uint8_t>& b) { putWord(b, kType2At, 0x50000000u); }},
      {"no sync word", [](std::vector<uint8_t>& b) { putWord(b, kSyncWordAt, 0xFFFFFFFFu); }},
      {"all zeros", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0x00); }},
      {"all ones", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0xFF); }},
      {"an FPGA older than the driver supports",
       [](std::vector<uint8_t>& b) {
         putWord(b, kTagVersionAt, 0x16042717);
         putWord(b, kTagOldestAt, 0x14000000);
       }},
      {"an FPGA that drops this driver",
       [](std::vector<uint8_t>& b) {
         putWord(b, kTagVersionAt, 0x20081714);
         putWord(b, kTagOldestAt, 0x20081714);
       }},
  };
  return table;
}

enum class SpoilRoute { Configure, Download };

class SpoiltBitfileTest : public qxtest::FpgaClaimsTest {
protected:
  // The spoilt bitfile through the route, from a session that holds nothing: its status.
  int32_t sendSpoilt(kalsim::user::File& file, SpoilRoute route, const Spoil& spoil) {
    qxtest::PersonalityDescription personality;
    personality.flags = kAlwaysDownload;
    qxtest::PersonalityRequest bits(personality);
    EXPECT_FALSE(bits.bitfile.empty()) << bits.why;
    spoil.spoil(bits.bitfile);
    if (route == SpoilRoute::Download) return download(file, bits);
    spoilops::qxvyr_configurePersonalityWqt::Response configured;
    return send<spoilops::qxvyr_configurePersonalityWqt>(file, bits.request(), configured);
  }
  int32_t resetByRequest() {
    kalsim::user::File file;
    if (const int32_t opened = file.open(kSpoilInstrument)) return opened;
    return send<spoilops::rfplat_resetDevice>(file, {0});
  }

  void sweep(SpoilRoute route) {
    ASSERT_EQ(add(), 0);
    for (const Spoil& spoil : spoils()) {
      SCOPED_TRACE(spoil.name);
      {
        kalsim::user::File first;
        ASSERT_EQ(first.open(kFpgaInterface), 0);
        EXPECT_NE(sendSpoilt(first, route, spoil), 0);
      }
      EXPECT_EQ(resetByRequest(), 0);
      EXPECT_EQ(device->getOverallStatus().getCode(), 0);
      kalsim::user::File second;
      ASSERT_EQ(second.open(kFpgaInterface), 0);
      spoilops::qxvyr_configurePersonalityWqt::Response configured;
      const qxtest::PersonalityRequest good{qxtest::PersonalityDescription{}};
      EXPECT_EQ(send<spoilops::qxvyr_configurePersonalityWqt>(second, good.request(), configured), 0);
      EXPECT_EQ(configured.downloaded, 1u);
    }
  }
};

TEST_F(SpoiltBitfileTest, EachSpoilThroughAConfigureIsUndoneByAReset) { sweep(SpoilRoute::Configure); }

TEST_F(SpoiltBitfileTest, EachSpoilThroughAnExplicitDownloadIsUndoneByAReset) { sweep(SpoilRoute::Download); }

// An image that loads but that this driver cannot run fails the configure as the download does,
// with the version's code, and leaves nothing open.
TEST_F(SpoiltBitfileTest, AConfigureOfAnImageThisDriverCannotRunAnswersItsCode) {
  ASSERT_EQ(add(), 0);
  const struct {
    size_t spoil;
    int32_t code;
  } cases[] = {{10, -1074100462}, {11, -1074100461}};
  for (const auto& c : cases) {
    const Spoil& spoil = spoils()[c.spoil];
    SCOPED_TRACE(spoil.name);
    for (SpoilRoute route : {SpoilRoute::Configure, SpoilRoute::Download}) {
      {
        kalsim::user::File file;
        ASSERT_EQ(file.open(kFpgaInterface), 0);
        EXPECT_EQ(sendSpoilt(file, route, spoil), c.code);
        EXPECT_EQ(*device->getFpga()->getOpenCount(), 0u);
      }
      EXPECT_EQ(resetByRequest(), 0);
    }
  }
}

} // namespace
