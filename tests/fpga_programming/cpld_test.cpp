// The CPLD manager on the simulated CPLD: the command words, the version checks around each
// boundary, a CPLD that stays mute, and the DMA load with its clean-up.
#include <string>
#include <vector>

#include "fpga_image.h"
#include "kalsim/dma.h"
#include "programming_fixture.h"

namespace qxtest {
namespace {

using tStatus = nQXAPALS100::tStatus;

class CpldTest : public ProgrammingTest {
protected:
  void SetUp() override {
    ProgrammingTest::SetUp();
    build();
  }
  wqtvyr::RfVyrCpldManager& cpld() { return manager().getCpldManager(); }
};

TEST_F(CpldTest, InitializeSendsTheStartUpWordsThenReadsBothVersionPairs) {
  tStatus caller;
  cpld().initialize(caller);
  EXPECT_EQ(cpld().getOwnStatus().getCode(), 0);
  // 0xFF/0xFFFF and 0xAA/0xAAAA as fresh words, then the commands with the datum kept: 0x01, the
  // oldest compatible version (0x0B, 0x0C), the version (0x09, 0x0A).
  const std::vector<uint32_t> expected = {0x00FFFFFF, 0x00AAAAAA, 0x0001AAAA, 0x000BAAAA,
                                          0x000CAAAA, 0x0009AAAA, 0x000AAAAA};
  EXPECT_EQ(board->cpld().outputWrites(), expected);
  EXPECT_EQ(cpld().readVersion(caller), 0x16052712u);
  EXPECT_EQ(cpld().readOldestCompatibleVersion(caller), 0x14080615u);
  EXPECT_EQ(caller.getCode(), 0);
}

TEST_F(CpldTest, VersionPairsAroundEachBoundary) {
  const struct {
    const char* name;
    uint32_t version, oldest;
    int64_t code;
  } cases[] = {
      {"the driver's own pair", 0x16052712, 0x14080615, 0},
      {"one below the oldest the driver supports", 0x14080614, 0x14000000, -1074098132},
      {"the oldest the driver supports", 0x14080615, 0x14000000, 0},
      {"the CPLD needs a newer driver", 0x16052713, 0x16052713, -1074098131},
      {"the CPLD's oldest is the driver itself", 0x16052713, 0x16052712, 0},
      {"a CPLD pair out of order", 0x15000000, 0x15000001, -52018},
      {"later rules replace earlier ones", 0x14080614, 0x16052713, -52018},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board->cpld().setVersions(c.version, c.oldest);
    tStatus caller;
    cpld().initialize(caller);
    EXPECT_EQ(cpld().getOwnStatus().getCode(), c.code);
    EXPECT_EQ(caller.getCode(), 0);
    tStatus merged;
    cpld().getStatus(merged);
    EXPECT_EQ(merged.getCode(), c.code);
  }
}

TEST_F(CpldTest, AMuteCpldLeavesItsErrorInTheOwnStatusOnly) {
  board->cpld().setNeverAnswers(true);
  tStatus caller;
  EXPECT_EQ(cpld().readVersion(caller), 0u);
  EXPECT_EQ(caller.getCode(), 0);
  EXPECT_EQ(cpld().getOwnStatus().getCode(), -52018);

  // A CPLD that never becomes ready: the start-up ends after its two words.
  board->cpld().setNeverAnswers(false);
  board->cpld().setNeverReady(true);
  const size_t before = board->cpld().outputWrites().size();
  cpld().initialize(caller);
  EXPECT_EQ(caller.getCode(), 0);
  EXPECT_EQ(cpld().getOwnStatus().getCode(), -52018);
  EXPECT_EQ(board->cpld().outputWrites().size(), before + 2);

  // An error in the caller's status: nothing is sent, nothing changes.
  tStatus failed;
  failed.setCode(-5, "test", "test", 1);
  cpld().initialize(failed);
  EXPECT_EQ(cpld().readVersion(failed), 0u);
  EXPECT_EQ(board->cpld().outputWrites().size(), before + 2);
  EXPECT_EQ(failed.getCode(), -5);
}

TEST_F(CpldTest, ALoadAnnouncesWholePagesAndStreamsThemThroughFifo61) {
  fpgaimage::ImageOptions options;
  options.size = 1000012; // not a page multiple: the rest of the last page goes too
  std::string why;
  PageBuffer pages(fpgaimage::buildBitstream(options, why));
  tStatus status;
  cpld().loadBitstream(pages.list, status);
  EXPECT_EQ(status.getCode(), 0);
  const board::CpldLoad load = board->cpld().lastLoad();
  EXPECT_EQ(load.announcedWords, 245u * 4096 / 4); // 245 pages
  EXPECT_EQ(load.receivedWords, load.announcedWords);
  EXPECT_TRUE(load.wellFormed()) << load.problem;
  // Commands 0x01 before and after the load control; no reconfiguration yet.
  const std::vector<uint32_t> words = board->cpld().outputWrites();
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0] >> 16 & 0xFF, 0x01u);
  EXPECT_EQ(words[1] >> 16 & 0xFF, 0x01u);
  EXPECT_EQ(board->reload().reloadsStarted(), 0u);
  // The FIFO is gone again: its channel stopped, nothing mapped for the device.
  EXPECT_FALSE(board->dmaEngine().channel(61).running);
  EXPECT_EQ(kalsim::dma::liveScatterGatherLists(), 0u);
}

// The CPLD's record of a load is the same however the stream is cut into the pieces it takes: a
// piece may end inside a word, and the announced count may end inside the frame data.
TEST_F(CpldTest, TheLoadRecordDoesNotDependOnHowTheStreamIsCut) {
  fpgaimage::ImageOptions options;
  options.size = 65536 + 12;
  std::string why;
  const std::vector<uint8_t> stream = fpgaimage::buildBitstream(options, why);
  ASSERT_FALSE(stream.empty()) << why;
  board::Cpld& model = board->cpld();
  // The CPLD's block starts at register 0x140 (scratch), four bytes before its output register.
  const auto write = [&](uint32_t reg, uint32_t value) { model.write(reg - 0x140, 4, value); };
  const auto load = [&](uint32_t announced, size_t piece) {
    write(board::Cpld::kDataFormat, 1);
    write(board::Cpld::kDmaControl, board::Cpld::kDmaActive | announced);
    for (size_t at = 0; at < stream.size(); at += piece) {
      model.consume(stream.data() + at, std::min(piece, stream.size() - at));
    }
    return model.lastLoad();
  };
  const uint32_t whole = static_cast<uint32_t>(stream.size() / 4);
  for (const uint32_t announced : {whole, whole / 2}) {
    const board::CpldLoad expected = load(announced, 1); // a byte at a time
    EXPECT_EQ(expected.wellFormed(), announced == whole) << expected.problem;
    for (const size_t piece : {size_t{3}, size_t{4}, size_t{6}, size_t{4093}, stream.size()}) {
      SCOPED_TRACE("announced " + std::to_string(announced) + ", pieces of " + std::to_string(piece));
      const board::CpldLoad got = load(announced, piece);
      EXPECT_EQ(got.receivedWords, expected.receivedWords);
      EXPECT_EQ(got.overflowWords, expected.overflowWords);
      EXPECT_EQ(got.frameWords, expected.frameWords);
      EXPECT_EQ(got.frameReceived, expected.frameReceived);
      EXPECT_EQ(got.tagValid, expected.tagValid);
      EXPECT_EQ(got.tagLayout, expected.tagLayout);
      EXPECT_EQ(got.desynchronised, expected.desynchronised);
      EXPECT_EQ(got.wordsAfterDesync, expected.wordsAfterDesync);
      EXPECT_EQ(got.problem, expected.problem);
      EXPECT_EQ(got.wellFormed(), expected.wellFormed());
    }
  }
}

TEST_F(CpldTest, ACpldThatNeverDrainsTimesOutAndTheFifoIsCleanedUp) {
  kalsim::clock::setReadStepNs(100000); // 5000 ms of polling in few reads
  board->cpld().setNeverDrains(true);
  fpgaimage::ImageOptions options;
  options.size = 65536;
  std::string why;
  PageBuffer pages(fpgaimage::buildBitstream(options, why));
  const uint64_t start = kalsim::clock::peekNs();
  tStatus status;
  cpld().loadBitstream(pages.list, status);
  EXPECT_EQ(status.getCode(), -52018);
  EXPECT_GE(kalsim::clock::peekNs() - start, 5000ull * 1000000);
  const board::DmaEngine::Channel channel = board->dmaEngine().channel(61);
  EXPECT_EQ(channel.starts, 1u);
  EXPECT_FALSE(channel.running);
  EXPECT_EQ(kalsim::dma::liveScatterGatherLists(), 0u);
  EXPECT_EQ(board->cpld().lastLoad().receivedWords, 0u);
}

TEST_F(CpldTest, PageListsTheWordCounterCannotHoldAreRefusedBeforeAnyWrite) {
  const struct {
    const char* name;
    uint64_t bytes;
  } cases[] = {{"empty", 0}, {"2^24 words", uint64_t(4) << 24}, {"above 4 GiB", uint64_t(1) << 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nQX9713K000::nQXAPAL000::tPageList list;
    list.set(nullptr, c.bytes, 0);
    tStatus status;
    cpld().loadBitstream(list, status);
    EXPECT_EQ(status.getCode(), -52005);
    EXPECT_TRUE(board->cpld().outputWrites().empty());
    EXPECT_EQ(board->cpld().loadsStarted(), 0u);
  }
}

TEST_F(CpldTest, TriggerReconfigurationWithoutAWellFormedLoadDoesNotReload) {
  fpgaimage::ImageOptions options;
  options.size = 8192;
  std::string why;
  std::vector<uint8_t> bytes = fpgaimage::buildBitstream(options, why);
  bytes[4 * 12] ^= 0x01; // the sync word
  PageBuffer pages(bytes);
  tStatus status;
  cpld().loadBitstream(pages.list, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_FALSE(board->cpld().lastLoad().wellFormed());
  cpld().triggerReconfiguration(status);
  EXPECT_EQ(board->cpld().reconfigureCommands(), 1u);
  EXPECT_EQ(board->cpld().reconfigurationsRefused(), 1u);
  EXPECT_EQ(board->reload().reloadsStarted(), 0u);
}

} // namespace
} // namespace qxtest
